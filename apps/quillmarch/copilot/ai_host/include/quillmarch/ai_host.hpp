#pragma once
// The desktop application's link to the agent program: locating it, starting it in its "rpc"
// mode with an environment built from the AI configuration, supervising and restarting it,
// and writing commands to it. One AgentHost per conversation; dropping it ends the child.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <json_io/value.hpp>
#include <quillmarch/ai_data.hpp>
#include <quillmarch/ai_process.hpp>

namespace quillmarch::ai_host {

using ai_data::TurnEvent;

inline constexpr std::string_view kProgramName = "zorvik";
inline constexpr std::string_view kModeArgument = "rpc";
inline constexpr std::chrono::milliseconds kRestartBase{250};
inline constexpr std::chrono::milliseconds kRestartCap{5000};
inline constexpr std::chrono::milliseconds kSleepSlice{100};
inline constexpr std::chrono::seconds kResetThreshold{20};
inline constexpr int kMaxFailures = 5;
// Bytes of commands that may wait for a child that is slow to read them.
inline constexpr std::size_t kOutboxLimit = std::size_t{4} << 20;
// A line of the agent's output longer than this is skipped (an Ignored "line-too-long" event).
inline constexpr std::size_t kMaxAgentLine = std::size_t{16} << 20;
// Standard error lines are logged cut to this many bytes.
inline constexpr std::size_t kMaxStderrLine = 4096;

struct AgentLaunchConfig {
  std::string mcp_config;
  std::optional<std::string> system_prompt;
};

struct Override {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const Override&, const Override&) = default;
};
struct Found {
  std::string path;
  friend bool operator==(const Found&, const Found&) = default;
};
using AgentResolution = std::variant<Override, Found>;

struct AgentLaunch {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const AgentLaunch&, const AgentLaunch&) = default;
};

[[nodiscard]] std::expected<AgentResolution, std::string> resolve_agent(
    const std::optional<std::filesystem::path>& exe_dir);
std::optional<std::filesystem::path> current_exe_dir();
AgentLaunch launch_of(const AgentResolution& r);

// The variables the host sets for a child, in the order they are evaluated; everything else
// is inherited. Built before every start, so credential and proxy changes reach a restart.
std::vector<EnvVar> agent_environment(const AgentLaunchConfig& config);

// The command lines, compact JSON with members in a fixed order.
std::string prompt_line(std::string_view message, const std::vector<json_io::JsonValue>& images,
                        const std::optional<std::string>& effort, bool fast);
std::string get_available_models_line();
std::string set_model_line(std::string_view provider, std::string_view model_id);
std::string abort_line();

// The supervisor's time: injectable so that back-off and the run-length rule are testable.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};
std::shared_ptr<HostClock> real_host_clock();

struct HostShared;

class AgentHost {
 public:
  // Starts the thread "zorvik-host" and returns at once.
  static AgentHost spawn(AgentLaunchConfig config, std::shared_ptr<HostClock> clock = nullptr);

  AgentHost(AgentHost&&) noexcept;
  AgentHost& operator=(AgentHost&&) noexcept;
  // Stops the host: the child's whole process group is killed and reaped.
  ~AgentHost();

  // Queues the line (and a line feed) for the child; false when no child runs, when the line
  // holds a line feed, or when the queue of unwritten commands would go over its limit.
  // Never waits for the child.
  bool send_line(std::string_view line);
  bool send_prompt(std::string_view message, const std::vector<json_io::JsonValue>& images,
                   const std::optional<std::string>& effort, bool fast);
  bool request_available_models();
  bool set_model(std::string_view provider, std::string_view model_id);
  void abort();

  // The event channel's receiving end; present once, taken by the owner.
  std::optional<channel::Receiver<TurnEvent>> take_events();

 private:
  AgentHost() = default;
  void release() noexcept;
  std::shared_ptr<HostShared> shared_;
  std::optional<channel::Receiver<TurnEvent>> events_;
};

// ---- proxy --------------------------------------------------------------------------------

struct NormalizedProxy {
  std::string url;
  bool escaped = false;
  friend bool operator==(const NormalizedProxy&, const NormalizedProxy&) = default;
};
enum class ProxyUrlError : std::uint8_t { Empty, BadScheme, BadUrl };

[[nodiscard]] std::expected<NormalizedProxy, ProxyUrlError> normalize_proxy_url(std::string_view typed);
std::string encode_userinfo(std::string_view text);
std::string redact_userinfo(std::string_view text);
std::string loopback_no_proxy(const std::optional<std::string>& existing);

namespace outcome {
struct Reachable {
  std::uint16_t status = 0;
  friend bool operator==(const Reachable&, const Reachable&) = default;
};
struct ProxyUnreachable {
  friend bool operator==(const ProxyUnreachable&, const ProxyUnreachable&) = default;
};
struct AuthRejected {
  friend bool operator==(const AuthRejected&, const AuthRejected&) = default;
};
struct TargetFailed {
  std::string message;
  friend bool operator==(const TargetFailed&, const TargetFailed&) = default;
};
}  // namespace outcome
using ProxyTestOutcome =
    std::variant<outcome::Reachable, outcome::ProxyUnreachable, outcome::AuthRejected, outcome::TargetFailed>;

namespace verdict {
struct ProxyHost {
  std::string ip;
  friend bool operator==(const ProxyHost&, const ProxyHost&) = default;
};
struct Different {
  std::string ip, direct;
  friend bool operator==(const Different&, const Different&) = default;
};
struct Same {
  std::string ip;
  friend bool operator==(const Same&, const Same&) = default;
};
struct NoDirect {
  std::string ip;
  friend bool operator==(const NoDirect&, const NoDirect&) = default;
};
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace verdict
using EgressVerdict =
    std::variant<verdict::ProxyHost, verdict::Different, verdict::Same, verdict::NoDirect, verdict::Unknown>;

ProxyTestOutcome classify_proxy_error(bool proxy_reached, std::string_view text);
std::optional<std::string> parse_egress_ip(std::string_view answer);
// An error's text followed by " <- " and each cause's text.
std::string error_chain(std::string_view text, const std::vector<std::string>& causes = {});

}  // namespace quillmarch::ai_host
