// The configuration directory, the process-wide store and the settings file on disk.
#include <algorithm>
#include <expected>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <utility>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmarch::config";

using layout_prefs::ReadOutcome;

// The settings store sits below the application's logging, so its lines go through log_sink,
// which the program points at its log; the fields follow the message as name=value.
void log_line(log_sink::Level level, std::string_view message,
              std::initializer_list<std::pair<std::string_view, std::string>> fields = {}) {
  std::string line(message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  log_sink::write(level, kTarget, line);
}

// Reads a settings file of this directory (see layout_prefs::read_text_file). The settings
// file and the older one-value files are small: a larger one is set aside like one that
// cannot be read, and save never writes one.
ReadOutcome read_text(const fs::path& p, std::string& out, std::string& why) {
  return layout_prefs::read_text_file(p, file_io::kSettingsMaxBytes, out, why);
}

// Moves config.json aside as config.json.bad (replacing an older one), owner-only since the
// file can hold secrets. The error says why the file is still in place.
std::expected<void, std::string> move_aside(const fs::path& dir) {
  return layout_prefs::move_aside_bad(dir / "config.json", 0600);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Default document filled from the older single-value files.
ConfigDoc import_legacy() {
  ConfigDoc doc;
  if (auto s = read_opt("skin.txt")) {
    const std::string_view t = unicode_text::trim(*s);
    if (!t.empty()) doc.skin = t == "binance-light" ? std::string(kLightSkinId) : std::string(t);
  }
  if (auto s = read_opt("favorites.txt")) {
    std::vector<std::string> list;
    std::string_view rest = *s;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string_view t = unicode_text::trim(line);
      if (!t.empty()) list.emplace_back(t);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    doc.favorites = sorted_unique(std::move(list));
  }
  if (auto s = read_opt("account.txt")) {
    const std::string_view t = unicode_text::trim(*s);
    if (is_address_form(t)) doc.watch_address = std::string(t);
  }
  return doc;
}

struct Store {
  std::mutex mu;
  bool loaded = false;
  // Set when config.json could not be read nor moved aside: it is then never overwritten.
  bool save_blocked = false;
  ConfigDoc doc;
};

Store& store() {
  static Store s;
  return s;
}

bool save_text(const std::string& text);

void load_locked(Store& s) {
  const fs::path dir = config_dir();
  std::string text;
  std::string why;
  switch (read_text(dir / "config.json", text, why)) {
    case ReadOutcome::Ok: {
      std::vector<UnreadableSetting> unreadable;
      auto parsed = parse(text, &unreadable);
      if (parsed) {
        // The file stays as it is: only these settings fall back to their defaults, and the
        // next change writes the document without them.
        for (const UnreadableSetting& u : unreadable)
          log_line(log_sink::Level::Warn, "config.json 中的设置无法读取，改用默认值",
                   {{"key", u.key}, {"error", u.error}});
        s.doc = std::move(*parsed);
        return;
      }
      // A file that could not be kept aside is never overwritten: the run goes on with
      // defaults and leaves it as it is.
      if (auto moved = move_aside(dir)) {
        log_line(log_sink::Level::Warn, "config.json 损坏，改名 .bad 保留现场后重建", {{"error", parsed.error()}});
      } else {
        log_line(log_sink::Level::Warn, "config.json 损坏，改名 .bad 失败，本次运行不写回",
                 {{"error", parsed.error()}, {"rename_error", moved.error()}});
        s.save_blocked = true;
      }
      break;
    }
    case ReadOutcome::Missing: break;
    case ReadOutcome::Unreadable:
    case ReadOutcome::TooLarge:
      // Never replace a file we could not read without keeping it first.
      if (auto moved = move_aside(dir)) {
        log_line(log_sink::Level::Warn, "config.json 无法读取，改名 .bad 保留后重建", {{"error", why}});
      } else {
        log_line(log_sink::Level::Warn, "config.json 无法读取，本次运行不写回",
                 {{"error", why}, {"rename_error", moved.error()}});
        s.save_blocked = true;
      }
      break;
  }
  ConfigDoc doc = import_legacy();
  if (doc.skin || !doc.favorites.empty() || doc.watch_address) {
    log_line(log_sink::Level::Info, "已从 legacy 文件迁移配置",
             {{"skin", doc.skin ? "Some(" + *doc.skin + ")" : "None"},
              {"favorites", std::to_string(doc.favorites.size())},
              {"has_address", doc.watch_address ? "true" : "false"}});
  }
  s.doc = std::move(doc);
  if (!s.save_blocked) (void)save_text(to_json(s.doc));
}

std::unique_lock<std::mutex> lock_loaded(Store& s) {
  std::unique_lock lock(s.mu);
  if (!s.loaded) {
    load_locked(s);
    s.loaded = true;
  }
  return lock;
}

void save_failed(const file_io::WriteError& failed) {
  log_line(log_sink::Level::Warn, "config.json 保存失败",
           {{"step", std::string(failed.step)}, {"error", failed.message()}});
}

// Writes the document's text, unless it is longer than the reader takes: false then, with a
// warning, and the file stays as it was.
bool save_text(const std::string& text) {
  if (!file_io::within_bound(text, file_io::kSettingsMaxBytes)) {
    log_line(log_sink::Level::Warn, "config.json 超过文件上限，未保存",
             {{"error", file_io::over_bound_text(text.size(), file_io::kSettingsMaxBytes)}});
    return false;
  }
  const fs::path dir = config_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows at the next step
  // Owner-only: the file can hold secrets.
  if (auto saved = file_io::replace_file(dir / "config.json", text, {.mode = 0600, .temp_name = "config.json.tmp"});
      !saved)
    save_failed(saved.error());
  return true;
}

}  // namespace

fs::path config_dir() {
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / "quillmarch";
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / ".config" / "quillmarch";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "quillmarch";
}

std::optional<std::string> read_opt(std::string_view file_name) {
  std::string text;
  std::string why;
  if (read_text(config_dir() / file_name, text, why) != ReadOutcome::Ok) return std::nullopt;
  return text;
}

bool save(const ConfigDoc& doc) { return save_text(to_json(doc)); }

ConfigDoc read_doc() {
  auto& s = store();
  auto lock = lock_loaded(s);
  return s.doc;
}

bool modify(const std::function<void(ConfigDoc&)>& change) {
  auto& s = store();
  auto lock = lock_loaded(s);
  ConfigDoc next = s.doc;
  change(next);
  if (!s.save_blocked && !save_text(to_json(next))) return false;
  s.doc = std::move(next);
  return true;
}

namespace detail {
void reset_store_for_tests() {
  auto& s = store();
  std::lock_guard lock(s.mu);
  s.loaded = false;
  s.save_blocked = false;
  s.doc = ConfigDoc{};
}
}  // namespace detail

bool is_address_form(std::string_view t) {
  if (t.size() != 42 || t.substr(0, 2) != "0x") return false;
  return std::all_of(t.begin() + 2, t.end(), is_hex);
}

}  // namespace quillmarch::config
