// The five built-in tools on temporary trees: argument reading, texts, limits and cuts, the
// walk rules of grep, the shell's exit lines, time limit and decoding, and the refusals of the
// places that hold credentials (as attacks: symbolic and hard links into them, hidden copies
// in a grep tree).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <zorvik/builtins.hpp>

#include "child_process.hpp"

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
namespace b = zorvik::tools::builtins;
using namespace zorvik;
using namespace std::chrono_literals;

asio::thread_pool& builtins_pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    fs::create_directories(dir_ / "home");
    b::Limits limits;
    limits.shell_timeout = 1s;
    for (auto& t : b::make_all(limits)) tools_.push_back(t);
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }
  const tools::Tool& tool(std::string_view name) {
    for (const auto& t : tools_)
      if (t->name() == name) return *t;
    throw std::runtime_error("no tool");
  }
  std::expected<std::string, Error> call(std::string_view name, bj::value args) {
    return asio::co_spawn(asio::make_strand(builtins_pool()), tool(name).call(json_io::JsonValue(std::move(args)), {}),
                          asio::use_future)
        .get();
  }
  // The text of a success, or the error chain.
  std::string outcome(std::string_view name, bj::value args) {
    auto r = call(name, std::move(args));
    return r ? *r : "ERR " + r.error().chain();
  }
  // As outcome, for a call that could hang: "STILL RUNNING" when it has not ended in 20 s
  // (its thread is then left where it waits).
  std::string bounded_outcome(std::string_view name, bj::value args) {
    auto f = asio::co_spawn(asio::make_strand(builtins_pool()),
                            tool(name).call(json_io::JsonValue(std::move(args)), {}), asio::use_future);
    if (f.wait_for(20s) != std::future_status::ready) return "STILL RUNNING";
    auto r = f.get();
    return r ? *r : "ERR " + r.error().chain();
  }
  std::string p(std::string_view rel) const { return (dir_ / rel).string(); }

  testkit::TempDir dir_{"zorvik-builtins"};
  std::string old_home_;
  std::vector<std::shared_ptr<const tools::Tool>> tools_;
};

TEST_F(Builtins, RegistryOrderSchemasAndApproval) {
  auto reg = tools::ToolRegistry::with_builtins();
  EXPECT_EQ(reg.names(), (std::vector<std::string>{"read_file", "list_dir", "grep", "write_file", "shell"}));
  EXPECT_EQ(bj::serialize(reg.find("grep")->parameters().get()),
            R"({"type":"object","properties":{"pattern":{"type":"string","description":"正则表达式（RE2 语法）。"},)"
            R"("path":{"type":"string","description":"递归搜索的起始目录或单个文件。"}},"required":["pattern","path"],)"
            R"("title":"GrepArgs","$schema":"https://json-schema.org/draft/2020-12/schema"})");
  for (const auto& t : reg.all())
    EXPECT_EQ(t->needs_approval(), t->name() == "write_file" || t->name() == "shell") << t->name();
}

TEST_F(Builtins, ArgumentsInEveryForm) {
  write(dir_ / "f.txt", "x\n");
  struct Case {
    const char* tool;
    bj::value args;
    std::string want;
  } cases[] = {
      {"read_file", bj::array{p("f.txt")}, "x\n"},
      {"read_file", bj::object{{"path", p("f.txt")}, {"other", 1}}, "x\n"},
      {"read_file", bj::object{}, "ERR read_file 参数解析失败: missing field `path`"},
      {"read_file", bj::object{{"path", 3}},
       "ERR read_file 参数解析失败: invalid type: integer `3`, expected a string"},
      {"read_file", nullptr, "ERR read_file 参数解析失败: invalid type: null, expected struct ReadFileArgs"},
      {"write_file", bj::array{p("w.txt")},
       "ERR write_file 参数解析失败: invalid length 1, expected struct WriteFileArgs with 2 elements"},
      {"grep", bj::array{"a", "b", "c"}, "ERR grep 参数解析失败: invalid length 3, expected fewer elements in array"},
      {"shell", "ls", "ERR shell 参数解析失败: invalid type: string \"ls\", expected struct ShellArgs"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(c.tool, c.args), c.want) << c.tool << " " << bj::serialize(c.args);
}

TEST_F(Builtins, ReadAndWriteFiles) {
  const std::string big(65535, 'a');
  write(dir_ / "exact", std::string(65536, 'a'));
  write(dir_ / "over", std::string(65537, 'a'));
  write(dir_ / "cut", big + "\xe4\xb8\xad");  // the limit falls inside the last character
  write(dir_ / "bad",
        "a\xff"
        "b");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("exact")}}).size(), 65536u);
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("over")}}),
            std::string(65536, 'a') + "\n...[已截断：共 65537 字节，仅保留前 65536 字节]");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("cut")}}),
            big + "\n...[已截断：共 65538 字节，仅保留前 65535 字节]");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("bad")}}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("missing")}}),
            "ERR 读取 " + p("missing") + " 失败: No such file or directory (os error 2)");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", dir_.path().string()}}),
            "ERR 读取 " + dir_.path().string() + " 失败: Is a directory (os error 21)");
  // A FIFO is refused at once rather than waited on for ever.
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("fifo")}}),
            "ERR 读取 " + p("fifo") + " 失败: refused: reading the file could block");

  EXPECT_EQ(outcome("write_file", bj::object{{"path", p("new/deep/f")}, {"content", "中"}}),
            "已写入 " + p("new/deep/f") + "（3 字节）");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("new/deep/f")}}), "中");
  EXPECT_EQ(outcome("write_file", bj::object{{"path", p("new/deep/f")}, {"content", ""}}),
            "已写入 " + p("new/deep/f") + "（0 字节）");
  EXPECT_EQ(fs::file_size(dir_ / "new/deep/f"), 0u);
  write(dir_ / "plain", "");
  EXPECT_TRUE(outcome("write_file", bj::object{{"path", p("plain/x")}, {"content", "a"}})
                  .starts_with("ERR 创建父目录 " + p("plain") + " 失败: "));
}

TEST_F(Builtins, ListDirSortsWholeLinesByBytes) {
  fs::create_directories(dir_ / "d/sub");
  write(dir_ / "d/a", std::string(10, 'x'));
  write(dir_ / "d/c", std::string(9, 'x'));
  fs::create_symlink(dir_ / "d/sub", dir_ / "d/link");
  fs::create_directories(dir_ / "empty");
  const auto link_size = std::to_string(fs::read_symlink(dir_ / "d/link").string().size());
  EXPECT_EQ(outcome("list_dir", bj::object{{"path", p("d")}}),
            "dir\t4096\tsub\nfile\t10\ta\nfile\t9\tc\nsymlink\t" + link_size + "\tlink");
  EXPECT_EQ(outcome("list_dir", bj::object{{"path", p("empty")}}), "(空目录)");
  EXPECT_TRUE(outcome("list_dir", bj::object{{"path", p("d/a")}}).starts_with("ERR 列目录 " + p("d/a") + " 失败: "));
}

TEST_F(Builtins, GrepWalkRules) {
  write(dir_ / "t/a.txt", "alpha\r\nbeta\nalpha end");
  write(dir_ / "t/.hidden/h.txt", "alpha hidden\n");
  write(dir_ / "t/.git/config", "alpha git\n");
  write(dir_ / "t/bin.dat", "alpha \xff\xfe\n");
  write(dir_ / "outside/o.txt", "alpha outside\n");
  fs::create_symlink(dir_ / "outside", dir_ / "t/linkdir");
  fs::create_symlink(dir_ / "outside/o.txt", dir_ / "t/linkfile");
  const std::string r = outcome("grep", bj::object{{"pattern", "alpha"}, {"path", p("t")}});
  for (const std::string& want : {p("t/a.txt") + ":1: alpha", p("t/a.txt") + ":3: alpha end",
                                  p("t/.hidden/h.txt") + ":1: alpha hidden", p("t/.git/config") + ":1: alpha git"})
    EXPECT_NE(r.find(want + (want.ends_with("end") ? "" : "")), std::string::npos) << want << "\n" << r;
  EXPECT_EQ(r.find("outside"), std::string::npos) << r;
  EXPECT_EQ(r.find("bin.dat"), std::string::npos) << r;
  EXPECT_EQ(r.find('\r'), std::string::npos) << r;

  // A start path that is a file, one that does not exist, a bad pattern.
  EXPECT_EQ(outcome("grep", bj::object{{"pattern", "beta"}, {"path", p("t/a.txt")}}), p("t/a.txt") + ":2: beta");
  EXPECT_EQ(outcome("grep", bj::object{{"pattern", "x"}, {"path", p("nope")}}), "(无命中)");
  EXPECT_TRUE(outcome("grep", bj::object{{"pattern", "(a"}, {"path", p("t")}}).starts_with("ERR 非法正则: (a: "));
  // A last line without a line feed keeps its carriage return.
  write(dir_ / "cr.txt", "x\r");
  EXPECT_EQ(outcome("grep", bj::object{{"pattern", "x"}, {"path", p("cr.txt")}}), p("cr.txt") + ":1: x\r");
}

TEST_F(Builtins, GrepHitCapAndLongLines) {
  struct Case {
    int lines;
    bool note;
  } cases[] = {{199, false}, {200, true}, {250, true}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "hit\n";
    write(dir_ / "cap.txt", text);
    const std::string r = outcome("grep", bj::object{{"pattern", "hit"}, {"path", p("cap.txt")}});
    EXPECT_EQ(r.ends_with("\n...[已截断：仅保留前 200 条命中]"), c.note) << c.lines;
    EXPECT_NE(r.find(":" + std::to_string(std::min(c.lines, 200)) + ": hit"), std::string::npos);
    EXPECT_EQ(r.find(":201: hit"), std::string::npos);
  }
  // One minified line of 3 MiB: the hit text is cut with the note, the match bounded.
  write(dir_ / "min.js", "needle" + std::string(3 << 20, 'x') + "\n");
  const std::string r = outcome("grep", bj::object{{"pattern", "needle"}, {"path", p("min.js")}});
  EXPECT_LT(r.size(), 70000u);
  EXPECT_NE(r.find("...[已截断：共 1048576 字节，仅保留前 65536 字节]"), std::string::npos);
}

TEST_F(Builtins, ShellExitLinesTimeoutAndDecoding) {
  struct Case {
    const char* command;
    std::string want;
  } cases[] = {
      {"true", "exit=0\n--- stdout ---\n\n--- stderr ---\n"},
      {"echo out; echo err >&2; exit 3", "exit=3\n--- stdout ---\nout\n\n--- stderr ---\nerr\n"},
      {"kill -9 $$", "exit=?\n--- stdout ---\n\n--- stderr ---\n"},
      {"printf '\\304\\343\\272\\303'", "exit=0\n--- stdout ---\n你好\n--- stderr ---\n"},  // GBK
      {"printf '\\377\\376\\140\\117'", "exit=0\n--- stdout ---\n你\n--- stderr ---\n"},    // UTF-16LE mark
      // A UTF-16LE mark before an odd byte: not decodable, so the bytes as UTF-8 with replacements.
      {"printf '\\377\\376A'",
       "exit=0\n--- stdout ---\n\xef\xbf\xbd\xef\xbf\xbd"
       "A\n--- stderr ---\n"},
      {"sleep 5", "ERR 命令超时（1s）: sleep 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("shell", bj::object{{"command", c.command}}), c.want) << c.command;
  // A flood of output is drained to the end but only its first MiB is kept: the command
  // finishes and the note counts what was kept (22 + 1048576 + 16 bytes).
  const std::string flood = outcome("shell", bj::object{{"command", "head -c 3000000 /dev/zero | tr '\\0' a"}});
  EXPECT_TRUE(flood.starts_with("exit=0\n--- stdout ---\naaaa")) << flood.substr(0, 40);
  EXPECT_TRUE(flood.ends_with("\n...[已截断：共 1048614 字节，仅保留前 32768 字节]"))
      << flood.substr(flood.size() - 80);
  // Output past the cut ends with the note, never inside a character.
  const std::string r = outcome("shell", bj::object{{"command", "yes 中 | head -c 40000"}});
  EXPECT_TRUE(r.ends_with("字节，仅保留前 32766 字节]") || r.ends_with("字节，仅保留前 32767 字节]") ||
              r.ends_with("字节，仅保留前 32768 字节]"))
      << r.substr(r.size() - 80);
}

TEST_F(Builtins, ShellEndsItsWholeGroupAtTheLimitAndWhenDropped) {
  const auto pidfile = dir_ / "bg.pid";
  const std::string cmd = "sleep 100 & echo $! > " + pidfile.string() + "; wait";
  EXPECT_EQ(outcome("shell", bj::object{{"command", cmd}}), "ERR 命令超时（1s）: " + cmd);
  auto bg = [&] {
    std::ifstream f(pidfile);
    pid_t pid = 0;
    f >> pid;
    return pid;
  };
  pid_t pid = bg();
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !zorvik_test::process_alive(pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "a background child outlived the time limit";

  // The call is dropped (the turn was cancelled) while the command runs.
  fs::remove(pidfile);
  asio::cancellation_signal sig;
  auto fut = asio::co_spawn(asio::make_strand(builtins_pool()),
                            tool("shell").call(json_io::JsonValue(bj::object{{"command", cmd}}), {}),
                            asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  for (int i = 0; i < 100 && bg() == 0; ++i) std::this_thread::sleep_for(10ms);
  pid = bg();
  ASSERT_GT(pid, 0);
  asio::post(builtins_pool(), [&] { sig.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(fut.get());
  gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !zorvik_test::process_alive(pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "a dropped call left its command running";
}

// A /proc file's bytes; empty when the process ends under the read.
std::string proc_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The live processes whose argument list holds `arg`.
std::vector<pid_t> running_with_argument(const std::string& arg) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = proc_file(e.path() / "cmdline");
    const pid_t pid = std::stoi(name);
    if (cmdline.find(std::string(1, '\0') + arg + '\0') != std::string::npos && zorvik_test::process_alive(pid))
      out.push_back(pid);
  }
  return out;
}

// A child that moved to a session of its own is out of reach of a group kill; it still ends
// with the call, whether the call is dropped or runs out of time.
TEST_F(Builtins, ShellEndsChildrenThatLeftItsGroup) {
  const std::string tag = std::to_string(::getpid());
  for (const bool dropped : {true, false}) {
    // sleep takes fractional seconds: the argument is unique to this run.
    const std::string arg = std::string(dropped ? "303." : "305.") + tag;
    const std::string cmd = "setsid sleep " + arg + " & sleep 304";
    asio::cancellation_signal sig;
    auto fut = asio::co_spawn(asio::make_strand(builtins_pool()),
                              tool("shell").call(json_io::JsonValue(bj::object{{"command", cmd}}), {}),
                              asio::bind_cancellation_slot(sig.slot(), asio::use_future));
    for (int i = 0; i < 1000 && running_with_argument(arg).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(running_with_argument(arg).empty()) << "the command never started its child";
    if (dropped) {
      asio::post(builtins_pool(), [&] { sig.emit(asio::cancellation_type::terminal); });
      EXPECT_ANY_THROW(fut.get());
    } else {
      auto r = fut.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "命令超时（1s）: " + cmd);
    }
    for (int i = 0; i < 1000 && !running_with_argument(arg).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(running_with_argument(arg).empty()) << (dropped ? "dropped" : "timed out") << ": " << arg;
    for (pid_t pid : running_with_argument(arg)) ::kill(pid, SIGKILL);
  }
}

TEST_F(Builtins, CredentialPlacesAreRefusedAfterSymbolicAndHardLinks) {
  const fs::path home = dir_ / "home";
  write(home / ".zorvik/auth.json", "{\"token\":\"secret-token\"}");
  write(home / ".zorvik/config.json", "{\"api_keys\":{\"openai\":\"secret-key\"}}");
  write(home / ".ssh/id_ed25519", "secret-ssh");
  write(home / ".config/quillmarch/mcp/token", "secret-mcp");
  write(home / "notes.txt", "fine");
  fs::create_symlink(home / ".zorvik/auth.json", dir_ / "innocent.txt");
  fs::create_symlink(home / ".ssh", dir_ / "keys");
  // A hard link is the credential file itself under an innocent name: reading, searching and
  // writing through it are refused like the file's own path, and the file stays as it was.
  write(dir_ / "ws/notes.txt", "fine");
  fs::create_hard_link(home / ".zorvik/auth.json", dir_ / "ws/hard.json");
  fs::create_hard_link(home / ".config/quillmarch/mcp/token", dir_ / "ws/token");
  const std::string refused = "refused: the path holds credentials";
  struct Case {
    const char* tool;
    bj::value args;
    std::string want;
  } cases[] = {
      {"read_file", bj::object{{"path", (home / ".zorvik/auth.json").string()}},
       "ERR 读取 " + (home / ".zorvik/auth.json").string() + " 失败: " + refused},
      {"read_file", bj::object{{"path", p("innocent.txt")}}, "ERR 读取 " + p("innocent.txt") + " 失败: " + refused},
      {"read_file", bj::object{{"path", p("keys/id_ed25519")}},
       "ERR 读取 " + p("keys/id_ed25519") + " 失败: " + refused},
      {"read_file", bj::object{{"path", (home / ".zorvik/../.zorvik/config.json").string()}},
       "ERR 读取 " + (home / ".zorvik/../.zorvik/config.json").string() + " 失败: " + refused},
      {"list_dir", bj::object{{"path", p("keys")}}, "ERR 列目录 " + p("keys") + " 失败: " + refused},
      {"read_file", bj::object{{"path", (home / "notes.txt").string()}}, "fine"},
      {"read_file", bj::object{{"path", p("ws/hard.json")}}, "ERR 读取 " + p("ws/hard.json") + " 失败: " + refused},
      {"read_file", bj::object{{"path", p("ws/token")}}, "ERR 读取 " + p("ws/token") + " 失败: " + refused},
      {"write_file", bj::object{{"path", p("ws/hard.json")}, {"content", "{}"}},
       "ERR 写入 " + p("ws/hard.json") + " 失败: " + refused},
      {"write_file", bj::object{{"path", (home / ".zorvik/auth.json").string()}, {"content", "{}"}},
       "ERR 写入 " + (home / ".zorvik/auth.json").string() + " 失败: " + refused},
      {"write_file", bj::object{{"path", p("ws/notes.txt")}, {"content", "new"}},
       "已写入 " + p("ws/notes.txt") + "（3 字节）"},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(c.tool, c.args), c.want) << c.tool << " " << bj::serialize(c.args);
  // grep over the whole home finds the harmless file and none of the secrets; over the links
  // only the harmless file.
  const std::string r = outcome("grep", bj::object{{"pattern", "secret|fine"}, {"path", home.string()}});
  EXPECT_NE(r.find("fine"), std::string::npos) << r;
  EXPECT_EQ(r.find("secret"), std::string::npos) << r;
  EXPECT_EQ(outcome("grep", bj::object{{"pattern", "secret|new"}, {"path", p("ws")}}), p("ws") + "/notes.txt:1: new");
  std::ifstream f(home / ".zorvik/auth.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "{\"token\":\"secret-token\"}");
}

// A process's files under /proc hold its environment, the provider's API key among it: every
// spelling that reaches the agent's own or another process's folder is refused by the tools
// that open a path, while procfs entries that name no process still read.
TEST_F(Builtins, ProcessFilesAreRefusedWhateverTheSpelling) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  struct EndChild {
    pid_t pid;
    ~EndChild() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } end_child{child};
  const std::string me = std::to_string(::getpid());
  fs::create_symlink("/proc/self/environ", dir_ / "env-link");
  fs::create_symlink("/proc/self", dir_ / "self-link");
  fs::create_symlink("../../proc/self/environ", dir_ / "relative-link");
  write(dir_ / "plain.txt", "plain text");
  const std::string refused = "refused: the path names a process";
  const std::string read_paths[] = {
      "/proc/self/environ",
      "/proc/" + me + "/environ",
      "/proc/thread-self/environ",
      "/proc/self/task/" + me + "/environ",
      "/proc/./self/../self/environ",
      "/proc/self/",
      "/proc/" + std::to_string(child) + "/cmdline",
      "/proc/self/root" + p("plain.txt"),
      "/proc/self/cwd/../../../../../../../../../../../../etc/hostname",
      "/proc/net/dev",  // a link into the agent's own folder
      p("env-link"),
      p("self-link/environ"),
      p("relative-link"),
  };
  for (const auto& path : read_paths) {
    EXPECT_EQ(outcome("read_file", bj::object{{"path", path}}), "ERR 读取 " + path + " 失败: " + refused) << path;
  }
  for (const std::string& path : std::vector<std::string>{"/proc/self", "/proc/" + me + "/fd", p("self-link")})
    EXPECT_EQ(outcome("list_dir", bj::object{{"path", path}}), "ERR 列目录 " + path + " 失败: " + refused) << path;
  for (const std::string& path :
       std::vector<std::string>{"/proc/self/environ", "/proc/self/new-file", p("self-link/attr/current")})
    EXPECT_EQ(outcome("write_file", bj::object{{"path", path}, {"content", "x"}}),
              "ERR 写入 " + path + " 失败: " + refused)
        << path;
  // grep passes over them as it does credentials: nothing of the environment comes back.
  ::setenv("ZORVIK_TEST_PROCESS_SECRET", "process-secret-value", 1);
  for (const std::string& path :
       std::vector<std::string>{"/proc/self", "/proc/self/environ", p("env-link"), "/proc/" + me})
    EXPECT_EQ(outcome("grep", bj::object{{"pattern", "process-secret-value"}, {"path", path}}), "(无命中)") << path;
  ::unsetenv("ZORVIK_TEST_PROCESS_SECRET");

  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("plain.txt")}}), "plain text");
  EXPECT_EQ(outcome("read_file", bj::object{{"path", "/proc/self/../.." + p("plain.txt")}}), "plain text");
  EXPECT_NE(outcome("read_file", bj::object{{"path", "/proc/cpuinfo"}}).find("processor"), std::string::npos);
  EXPECT_EQ(outcome("read_file", bj::object{{"path", "/proc/sys/kernel/ostype"}}), "Linux\n");
  const std::string proc_listing = outcome("list_dir", bj::object{{"path", "/proc"}});
  EXPECT_NE(proc_listing.find("\tcpuinfo"), std::string::npos) << proc_listing.substr(0, 200);
}

// A FIFO without a writer, a link to it, a socket and a device: opened for reading or
// writing, each could park the tool's thread for ever (a FIFO's open for writing waits for a
// reader). The tools answer at once, and grep passes over them beside a file it searches.
TEST_F(Builtins, FilesThatCouldBlockAreRefusedAtOnce) {
  fs::create_directories(dir_ / "t");
  write(dir_ / "t/plain.txt", "plain\n");
  ASSERT_EQ(::mkfifo(p("t/fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "t/fifo", dir_ / "t/fifo-link");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = p("t/sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  struct CloseSocket {
    int fd;
    ~CloseSocket() { ::close(fd); }
  } close_socket{sock};

  for (const std::string& path : {p("t/fifo"), p("t/fifo-link"), sock_path, std::string("/dev/null")}) {
    EXPECT_EQ(bounded_outcome("read_file", bj::object{{"path", path}}),
              "ERR 读取 " + path + " 失败: refused: reading the file could block")
        << path;
    EXPECT_EQ(bounded_outcome("write_file", bj::object{{"path", path}, {"content", "x"}}),
              "ERR 写入 " + path + " 失败: refused: writing the file could block")
        << path;
  }
  for (const std::string& start : {p("t"), p("t/fifo"), p("t/fifo-link")})
    EXPECT_EQ(bounded_outcome("grep", bj::object{{"pattern", "."}, {"path", start}}),
              start == p("t") ? p("t/plain.txt") + ":1: plain" : "(无命中)")
        << start;
  EXPECT_TRUE(fs::is_fifo(dir_ / "t/fifo"));  // nothing was put in its place
}

// A file larger than what one call reads is refused by its size, before a byte is read.
TEST_F(Builtins, ReadFileRefusesAFileBeyondItsReadBound) {
  const int fd = ::open(p("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (off_t{1} << 30) + 1), 0);  // sparse: no disk used
  ::close(fd);
  EXPECT_EQ(bounded_outcome("read_file", bj::object{{"path", p("sparse")}}),
            "ERR 读取 " + p("sparse") + " 失败: refused: the file is larger than 1073741824 bytes");
}

// Files of procfs and sysfs are the kernel's, not text to search: grep passes over them by the
// file system the opened descriptor lies on, also when a link is the start path. (Only
// entries that are safe to read stand here, so that a walk that did read them ends.)
TEST_F(Builtins, GrepPassesOverKernelFileSystemsReachedByLinks) {
  ASSERT_TRUE(fs::exists("/proc/sys/kernel/ostype"));
  fs::create_symlink("/proc/sys/kernel", dir_ / "kernel-link");
  fs::create_symlink("/proc/sys/kernel/ostype", dir_ / "ostype-link");
  std::vector<std::string> starts{"/proc/sys/kernel/ostype", p("kernel-link"), p("ostype-link")};
  if (fs::exists("/sys/kernel/uevent_seqnum")) starts.emplace_back("/sys/kernel/uevent_seqnum");
  for (const auto& start : starts)
    EXPECT_EQ(bounded_outcome("grep", bj::object{{"pattern", "^[0-9A-Za-z]+$"}, {"path", start}}), "(无命中)") << start;
  // read_file still reads them: only grep's walk passes over the kernel's files.
  EXPECT_EQ(outcome("read_file", bj::object{{"path", p("ostype-link")}}), "Linux\n");
}

// A folder holding a procfs mount (and a sysfs one, where the kernel allows it) is searched
// without entering either. The mounts live in a mount namespace of a child process of their
// own; the kernel log of that procfs is covered by an empty file first, so that not even a
// walk that entered the mount could read the real one.
TEST_F(Builtins, GrepPassesOverAProcfsMountInTheTree) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "proc");
  fs::create_directories(tree / "sys");
  write(tree / "plain.txt", "plain\n");
  write(dir_ / "cover", "");
  fs::create_symlink(tree / "proc", tree / "proc-link");  // a link inside the tree: not followed
  fs::create_symlink(tree / "proc" / "meminfo", dir_ / "meminfo-link");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77: the namespace or the mounts were not permitted; 78: the kernel log could not be covered.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", (tree / "proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      ::_exit(77);
    if (::mount((dir_ / "cover").c_str(), (tree / "proc" / "kmsg").c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(78);
    const bool sys = ::mount("sysfs", (tree / "sys").c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    const re2::RE2 any(".");
    std::string report;
    std::vector<fs::path> starts{tree, tree / "proc", dir_ / "meminfo-link"};
    if (sys) starts.push_back(tree / "sys");
    for (const auto& start : starts) {
      report += start.string() + " =>";
      for (const auto& hit : b::grep_walk(any, start)) report += " [" + hit + "]";
      report += "\n";
    }
    std::string_view rest = report;
    while (!rest.empty()) {
      const ssize_t n = ::write(out[1], rest.data(), rest.size());
      if (n <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(out[1]);
  struct EndChild {
    pid_t pid;
    int fd;
    ~EndChild() {
      ::close(fd);
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } end_child{child, out[0]};
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "the walk did not end; so far:\n" << report.substr(0, 2000);
    pollfd pfd{out[0], POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  end_child.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or procfs mount permitted here";
  if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "the kernel log of the new procfs could not be covered";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string want = tree.string() + " => [" + (tree / "plain.txt").string() + ":1: plain]\n" +
                     (tree / "proc").string() + " =>\n" + (dir_ / "meminfo-link").string() + " =>\n";
  if (report.find((tree / "sys").string() + " =>") != std::string::npos) want += (tree / "sys").string() + " =>\n";
  EXPECT_EQ(report, want);
}

TEST(BuiltinRoutines, TruncateAndDecode) {
  EXPECT_EQ(b::truncate_with_note("abc", 3), "abc");
  EXPECT_EQ(b::truncate_with_note("abcd", 3), "abc\n...[已截断：共 4 字节，仅保留前 3 字节]");
  EXPECT_EQ(b::truncate_with_note("a中", 2), "a\n...[已截断：共 4 字节，仅保留前 1 字节]");
  EXPECT_EQ(b::decode_output("\xEF\xBB\xBFok"), "\xEF\xBB\xBFok");  // valid UTF-8 keeps its mark
  EXPECT_EQ(b::decode_output("\xFE\xFF\x4F\x60"), "你");
  EXPECT_EQ(b::decode_output(""), "");
}

}  // namespace
