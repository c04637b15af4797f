// Skills: discovery below the skills directory, the front matter of SKILL.md, the catalogue
// and the "invoke_skill" tool that hands a skill's body to the model.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/blocking.hpp>
#include <zorvik/config.hpp>
#include <zorvik/log.hpp>
#include <zorvik/skills.hpp>
#include <zorvik/small_file.hpp>

namespace zorvik::skills {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;

// Finds SKILL.md files, turns their front matter into a catalogue and hands out a skill's body on
// request. load_skills keeps name, description and path but not the body; with_catalog fixes that
// list and builds the tool description from it. call looks the name up in the fixed list, then
// reads and parses the file again. An edited body therefore shows at the next call, while a new,
// renamed or redescribed skill needs another load_skills and with_catalog.
constexpr std::string_view kTarget = "zorvik::skills";
// 1 MiB. read_small_file reports the limit as limit >> 20, so a value below 1 MiB would be shown
// as "0 MiB".
constexpr std::size_t kMaxSkillBytes = std::size_t{1} << 20;
// The skills directory itself is depth 0: SKILL.md in it is depth 1, one/SKILL.md is depth 2, and
// one/deeper/SKILL.md would be depth 3 and is not reached.
constexpr int kMaxDepth = 2;

// For messages alone: the conversion can change bytes that are not UTF-8, so files are opened by
// the original path.
std::string display(const fs::path& p) { return unicode_text::to_valid_utf8(p.string()); }

// "---" with nothing but white space after it.
bool is_fence(std::string_view line) { return line.starts_with("---") && unicode_text::trim(line.substr(3)).empty(); }

// Lines split at "\n": a "\r" before the "\n" goes with it, a "\r" ending an unterminated
// last line stays; a final "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\r" gives "a" and "b\r".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The walk: each directory before its contents, links not entered (a starting link is).
void walk(const fs::path& path, int depth, bool follow, std::vector<fs::path>& found) {
  // The name is tested before the depth and the file type, so a match at the depth limit still
  // counts. A directory or FIFO of this name is collected too, and read_small_file refuses it
  // later.
  if (path.filename() == "SKILL.md") found.push_back(path);
  if (depth >= kMaxDepth) return;
  struct stat st {};
  // With lstat a link to a directory is not a directory, so links below the start cannot lead the
  // walk in circles or out of the tree. A link named SKILL.md was already collected above.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode)) return;
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  // The names are gathered and the handle closed before descending, so the walk holds one
  // directory open at a time. Their order is whatever readdir gives.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) walk(path / n, depth + 1, false, found);
}

std::string read_error_text(const detail::SmallFileError& e) {
  return e.code ? std::string(std::strerror(e.code)) + " (os error " + std::to_string(e.code) + ")" : e.text;
}

}  // namespace

fs::path skills_dir() {
  // A set but empty variable yields an empty path, which load_skills answers with an empty list.
  if (const char* p = std::getenv("ZORVIK_SKILLS_DIR")) return fs::path(p);
  return home_dir() / ".zorvik" / "skills";
}

std::string unquote(std::string_view value) {
  std::string_view v = unicode_text::trim(value);
  auto strip = [&](char q) {
    // The minimum of two keeps a lone quote, which is both front and back, from making size() - 2
    // wrap around.
    if (unicode_text::char_count(v) >= 2 && v.front() == q && v.back() == q) v = v.substr(1, v.size() - 2);
  };
  // One pair of each kind at most, double quotes first: "'q'" becomes q, but '"q"' loses just its
  // single quotes.
  strip('"');
  strip('\'');
  return std::string(v);
}

std::optional<FrontMatter> parse_front_matter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto lines = split_lines(text);
  if (lines.empty() || !is_fence(lines[0])) return std::nullopt;
  std::size_t close = 1;
  while (close < lines.size() && !is_fence(lines[close])) ++close;
  // No closing fence, or a closing fence directly after the opening one, means no front matter.
  if (close >= lines.size() || close == 1) return std::nullopt;
  std::optional<std::string> name;
  std::string description;
  for (std::size_t i = 1; i < close; ++i) {
    const std::string_view l = lines[i];
    // Indented lines belong to a nested or folded value and are skipped, so "description: >"
    // yields ">" alone. Fewer than 5 characters cannot hold "name:".
    if (l.empty() || l[0] == ' ' || l[0] == '\t' || l.size() < 5) continue;
    if (l.starts_with("name:"))
      name = unquote(l.substr(5));
    else if (l.size() >= 12 && l.starts_with("description:"))
      description = unquote(l.substr(12));
  }
  // The last name line wins, so an empty "name:" after a good one refuses the file.
  if (!name || name->empty()) return std::nullopt;
  std::string body;
  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) body += '\n';
    body += lines[i];
  }
  // Leading newlines go but indentation stays: "\n\n  first" becomes "  first". A body of nothing
  // but newlines becomes empty.
  body.erase(0, body.find_first_not_of('\n') == std::string::npos ? body.size() : body.find_first_not_of('\n'));
  return FrontMatter{std::move(*name), std::move(description), std::move(body)};
}

std::vector<Skill> load_skills() {
  const fs::path dir = skills_dir();
  std::vector<Skill> out;
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  std::vector<fs::path> files;
  walk(dir, 0, true, files);
  for (const auto& f : files) {
    auto text = detail::read_small_file(f, kMaxSkillBytes);
    if (!text) {
      log::warn(kTarget, "读 SKILL.md 失败，跳过", {{"path", display(f)}, {"error", read_error_text(text.error())}});
      continue;
    }
    auto fm = parse_front_matter(*text);
    if (!fm) {
      log::warn(kTarget, "SKILL.md frontmatter 解析失败（缺 --- 定界或 name），跳过", {{"path", display(f)}});
      continue;
    }
    out.push_back(Skill{std::move(fm->name), std::move(fm->description), f});
  }
  // Skills of equal name keep the walk's order, and call takes the first of them.
  std::stable_sort(out.begin(), out.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
  return out;
}

std::shared_ptr<SkillSet> SkillSet::with_catalog(std::vector<Skill> skills) {
  std::string d =
      "加载并执行一个已注册的 skill（专项指令包）。先看下面的目录判断这次任务是否命中某个 skill，命中就调用；"
      "不确定/没有命中就别调用。可用 skill：\n";
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (i) d += '\n';
    d += "- " + skills[i].name + ": " + skills[i].description;
  }
  // The constructor is private, so make_shared could not reach it. The list is moved after the
  // loop above has read it.
  return std::shared_ptr<SkillSet>(new SkillSet(std::move(skills), std::move(d)));
}

json_io::JsonValue SkillSet::parameters() const {
  bj::object props;
  props["name"] = bj::object{{"type", "string"}, {"description", "要调用的 skill 名称，从上面目录里选一个"}};
  props["args"] =
      bj::object{{"type", "object"}, {"description", "可选：传给该 skill 的参数，形状由该 skill 自己的说明约定"}};
  bj::object s;
  s["type"] = "object";
  s["properties"] = std::move(props);
  s["required"] = bj::array{"name"};
  return json_io::JsonValue(bj::value(std::move(s)));
}

asio::awaitable<std::expected<std::string, Error>> SkillSet::call(json_io::JsonValue arguments,
                                                                  std::function<void(std::string)>) const {
  // `arguments` is a by-value parameter held in the coroutine frame, so these pointers into it
  // stay valid.
  const bj::value& v = arguments.get();
  const bj::value* n = v.is_object() ? v.get_object().if_contains("name") : nullptr;
  if (!n || !n->is_string()) co_return std::unexpected(Error("invoke_skill 参数缺少必填字段 name（string）"));
  const std::string wanted(n->get_string());
  const Skill* chosen = nullptr;
  for (const auto& s : skills_)
    if (s.name == wanted) {
      chosen = &s;
      break;
    }
  if (!chosen) {
    std::string all;
    for (const auto& s : skills_) all += (all.empty() ? "" : ", ") + s.name;
    co_return std::unexpected(Error("未知 skill: " + wanted + "（可用: " + all + "）"));
  }
  // The path is captured by value, so the work on the pool does not reach back into this object.
  auto work = [path = chosen->path]() -> detail::TextResult {
    auto text = detail::read_small_file(path, kMaxSkillBytes);
    if (!text) return std::unexpected(Error(read_error_text(text.error())));
    return std::move(*text);
  };
  auto pending = detail::on_blocking_pool(std::move(work));
  auto text = co_await std::move(pending);
  if (!text) {
    // The read error becomes the first cause under the message that names the skill, followed by
    // its own causes.
    std::vector<std::string> causes{text.error().message};
    causes.insert(causes.end(), text.error().causes.begin(), text.error().causes.end());
    co_return std::unexpected(
        Error("读取 skill " + wanted + " 的 SKILL.md 失败（" + display(chosen->path) + "）", std::move(causes)));
  }
  auto fm = parse_front_matter(*text);
  if (!fm) co_return std::unexpected(Error("skill " + wanted + " 的 SKILL.md 在扫描后被改坏（frontmatter 解析失败）"));
  // Trimming serves the test alone; the body goes back with its white space intact.
  if (unicode_text::trim(fm->body).empty())
    co_return std::unexpected(Error("skill " + wanted + " 的 SKILL.md 没有 body 内容可执行"));
  co_return std::move(fm->body);
}

}  // namespace zorvik::skills
