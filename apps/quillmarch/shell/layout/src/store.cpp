// The process-wide layout document, its loading and its writer.
#include <cmath>
#include <expected>
#include <mutex>
#include <system_error>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/logging.hpp>

namespace quillmarch::layout {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmarch::layout";

// Everything below the mutex is read and written only while it is held; lock_loaded is the usual
// way in.
struct Store {
  std::mutex mu;
  bool loaded = false;
  // Set when layout.json could not be read nor moved aside: it is then never overwritten.
  bool save_blocked = false;
  LayoutDoc doc;
};

// The local static is built on first use, and the language makes that construction happen once
// even with several threads.
Store& store() {
  static Store s;
  return s;
}

// The window state has its own locks, so note_window_state never waits for the document's lock or
// for a file being read or written.
std::mutex g_max_mu;
bool g_last_maximized = false;
std::mutex g_size_mu;
std::optional<std::pair<float, float>> g_last_size;

std::expected<void, std::string> move_aside(const fs::path& dir) {
  return layout_prefs::move_aside_bad(dir / "layout.json");
}

void save_failed(const file_io::WriteError& failed) {
  logging::warn(kTarget, "layout.json 保存失败", {{"step", std::string(failed.step)}, {"error", failed.message()}});
}

// Writes the document, unless its text is longer than the reader takes (a layout is a few
// KiB per tab): false then, with a warning, and the file stays as it was.
bool save_locked(Store& s) {
  // Reports success although nothing is written, so change_and_save keeps the change in memory for
  // the rest of the run.
  if (s.save_blocked) return true;
  const std::string text = to_json(s.doc);
  if (!file_io::within_bound(text, file_io::kLayoutMaxBytes)) {
    logging::warn(kTarget, "layout.json 超过文件上限，未保存",
                  {{"error", file_io::over_bound_text(text.size(), file_io::kLayoutMaxBytes)}});
    return false;
  }
  const fs::path dir = config::config_dir();
  // The error code is not examined: if the directory is missing, the replacement below fails and
  // is logged.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto saved = file_io::replace_file(dir / "layout.json", text, {.mode = 0666, .temp_name = "layout.json.tmp"});
      !saved)
    save_failed(saved.error());
  // A failed write also ends here: the change stays in memory and the next save, which writes the
  // whole document, tries again. Only an oversized text returns false.
  return true;
}

// Applies a change to the document and saves it; a change whose file would pass the bound is
// undone, so that the document in memory stays the one on disk.
template <class Change>
void change_and_save(Store& s, Change&& change) {
  // The copy has to be taken before the change runs, as it is the only way back.
  LayoutDoc before = s.doc;
  change(s.doc);
  if (!save_locked(s)) s.doc = std::move(before);
}

// The caller holds s.mu. Every early return leaves the default document in place, so the getters
// answer as they would without a file.
void load_locked(Store& s) {
  s.doc = LayoutDoc{};
  const fs::path dir = config::config_dir();
  const fs::path file = dir / "layout.json";
  std::string text;
  std::string why;
  const auto outcome = layout_prefs::read_text_file(file, file_io::kLayoutMaxBytes, text, why);
  // With no file there is nothing to keep aside, and nothing is created until the first save.
  if (outcome == layout_prefs::ReadOutcome::Missing) return;
  if (outcome == layout_prefs::ReadOutcome::Unreadable || outcome == layout_prefs::ReadOutcome::TooLarge) {
    // Keep the file we could not read before anything can replace it.
    if (auto moved = move_aside(dir)) {
      logging::warn(kTarget, "layout.json 无法读取，改名 .bad 保留后重建", {{"error", why}});
    } else {
      logging::warn(kTarget, "layout.json 无法读取，本次运行不写回", {{"error", why}, {"rename_error", moved.error()}});
      // From here on save_locked skips the file until the store is reset.
      s.save_blocked = true;
    }
    return;
  }
  std::string error;
  auto parsed = parse(text, &error);
  if (!parsed) {
    // A file that could not be kept aside is never overwritten: the run goes on with a new
    // document and leaves it as it is.
    if (auto moved = move_aside(dir)) {
      logging::warn(kTarget, "layout.json 损坏，改名 .bad 保留现场后重建", {{"error", error}});
    } else {
      logging::warn(kTarget, "layout.json 损坏，改名 .bad 失败，本次运行不写回",
                    {{"error", error}, {"rename_error", moved.error()}});
      s.save_blocked = true;
    }
    return;
  }
  s.doc = std::move(*parsed);
  // The result can be ignored: if the save does not go through, the upgraded document is used from
  // memory and the next start upgrades the old file again.
  if (upgrade(s.doc)) (void)save_locked(s);
}

// Returns the held lock, so the caller must keep it for as long as it uses s.doc. The loaded flag
// is set whatever the load found, so a damaged file is examined and logged once, not at each call.
std::unique_lock<std::mutex> lock_loaded(Store& s) {
  std::unique_lock lock(s.mu);
  if (!s.loaded) {
    load_locked(s);
    s.loaded = true;
  }
  return lock;
}

// NaN compares false with everything, so it needs its own test to count as too small.
bool is_below(float v, float min) { return std::isnan(v) || v < min; }

}  // namespace

// Returns a copy, filtered: where a market table is present, watchlist panels are dropped from the
// answer but stay in the document. A known tab with no panels gives an empty list, an unknown one
// nullopt.
std::optional<std::vector<PanelEntry>> panels_for(const std::string& tab) {
  auto& s = store();
  auto lock = lock_loaded(s);
  auto it = s.doc.panels.find(tab);
  if (it == s.doc.panels.end()) return std::nullopt;
  bool has_table = false;
  for (const auto& e : it->second) has_table = has_table || e.kind == "panel_market_table";
  std::vector<PanelEntry> out;
  for (const auto& e : it->second)
    if (!(has_table && e.kind == "panel_watchlist")) out.push_back(e);
  return out;
}

std::optional<std::pair<float, float>> canvas_size_for(const std::string& tab) {
  auto& s = store();
  auto lock = lock_loaded(s);
  auto it = s.doc.canvases.find(tab);
  if (it == s.doc.canvases.end()) return std::nullopt;
  return std::pair{it->second.w, it->second.h};
}

std::optional<std::pair<std::vector<std::string>, std::uint64_t>> saved_tabs() {
  auto& s = store();
  auto lock = lock_loaded(s);
  // An empty tab list counts as nothing saved.
  if (s.doc.tabs.empty()) return std::nullopt;
  return std::pair{s.doc.tabs, s.doc.active};
}

// Panels and canvases of tabs not in the new list are deleted, so panels stored for a tab that is
// not listed here are lost.
void set_tabs(const std::vector<std::string>& titles, std::uint64_t active) {
  auto& s = store();
  auto lock = lock_loaded(s);
  auto named = [&](const std::string& k) {
    for (const auto& t : titles)
      if (t == k) return true;
    return false;
  };
  change_and_save(s, [&](LayoutDoc& doc) {
    doc.active = active;
    std::erase_if(doc.panels, [&](const auto& kv) { return !named(kv.first); });
    std::erase_if(doc.canvases, [&](const auto& kv) { return !named(kv.first); });
    doc.tabs = titles;
  });
}

void set_panels(const std::string& tab, std::vector<PanelEntry> entries,
                std::optional<std::pair<float, float>> canvas) {
  auto& s = store();
  auto lock = lock_loaded(s);
  change_and_save(s, [&](LayoutDoc& doc) {
    doc.panels[tab] = std::move(entries);
    // A missing size, or one with a side of 1 or less, keeps the earlier canvas: after 800 by 600,
    // a report of 0 by 800 changes only the panels.
    if (canvas && canvas->first > 1 && canvas->second > 1)
      doc.canvases[tab] = CanvasSize{canvas->first, canvas->second};
  });
}

void rename_panels(const std::string& old_title, const std::string& new_title) {
  auto& s = store();
  auto lock = lock_loaded(s);
  change_and_save(s, [&](LayoutDoc& doc) {
    doc.rename_panel_key(old_title, new_title);
    for (auto& t : doc.tabs)
      if (t == old_title) {
        t = new_title;
        // Titles may repeat, and only the first match is renamed: a, x, x becomes a, y, x.
        break;
      }
  });
}

void note_window_state(bool maximized, float w, float h) {
  {
    std::lock_guard lock(g_max_mu);
    g_last_maximized = maximized;
  }
  // The maximised size is not taken, so the last normal size survives for the next start.
  if (w > 1 && h > 1 && !maximized) {
    std::lock_guard lock(g_size_mu);
    g_last_size = std::pair{w, h};
  }
}

void persist_window_size_if_changed() {
  // Both values are copied out under their own short locks, which are released before the
  // document's lock is taken.
  std::optional<std::pair<float, float>> size;
  {
    std::lock_guard lock(g_size_mu);
    size = g_last_size;
  }
  bool maximized = false;
  {
    std::lock_guard lock(g_max_mu);
    maximized = g_last_maximized;
  }
  auto& s = store();
  auto lock = lock_loaded(s);
  bool changed = false;
  if (size) {
    if (s.doc.window) {
      // Differences up to 1 are ignored: going from 1000 by 700 to 1000.9 by 699.2 saves nothing.
      if (std::fabs(s.doc.window->w - size->first) > 1 || std::fabs(s.doc.window->h - size->second) > 1) {
        s.doc.window = WindowSize{size->first, size->second};
        changed = true;
      }
    } else {
      s.doc.window = WindowSize{size->first, size->second};
      changed = true;
    }
  }
  // A change of the maximised flag alone is also enough for a save.
  if (changed || maximized != s.doc.window_maximized) {
    change_and_save(s, [&](LayoutDoc& doc) { doc.window_maximized = maximized; });
  }
}

std::optional<std::pair<float, float>> saved_window_size() {
  auto& s = store();
  auto lock = lock_loaded(s);
  if (!s.doc.window) return std::nullopt;
  // The minimum is applied to the answer only: a stored 500 by 300 is returned as 640 by 420 and
  // stays 500 by 300 in the document.
  const float w = is_below(s.doc.window->w, 640) ? 640.0f : s.doc.window->w;
  const float h = is_below(s.doc.window->h, 420) ? 420.0f : s.doc.window->h;
  return std::pair{w, h};
}

bool saved_window_maximized() {
  auto& s = store();
  auto lock = lock_loaded(s);
  return s.doc.window_maximized;
}

namespace detail {
void reset_for_tests() {
  {
    auto& s = store();
    std::lock_guard lock(s.mu);
    // The next access loads again, from whatever directory the configuration then names.
    s.loaded = false;
    s.save_blocked = false;
    s.doc = LayoutDoc{};
  }
  std::lock_guard l1(g_max_mu);
  g_last_maximized = false;
  std::lock_guard l2(g_size_mu);
  g_last_size.reset();
}
}  // namespace detail

}  // namespace quillmarch::layout
