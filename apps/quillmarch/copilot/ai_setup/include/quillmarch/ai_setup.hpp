#pragma once
// The availability check of the agent program ("zorvik-detect") and the reading of agent
// errors as authentication failures.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <channel/channel.hpp>

namespace quillmarch::ai_setup {

// The agent's version text: present when it was found and answered (or given by override).
struct SetupEvent {
  std::optional<std::string> version;
  friend bool operator==(const SetupEvent&, const SetupEvent&) = default;
};

// A "--version" probe that has not ended by then counts as no answer.
inline constexpr std::chrono::seconds kVersionProbeLimit{5};

// The check itself (blocking): "(override)" for an override, else the trimmed output of
// "zorvik --version" when it exits 0 with some text within the limit.
std::optional<std::string> detect_version(const std::optional<std::filesystem::path>& exe_dir,
                                          std::chrono::milliseconds limit = kVersionProbeLimit);

// Starts the thread "zorvik-detect", which sends exactly one event and ends.
channel::Receiver<SetupEvent> spawn_detect();

bool is_auth_error(std::string_view text);

}  // namespace quillmarch::ai_setup
