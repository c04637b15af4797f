#pragma once
// The headless mode of the desktop program: "quillmarch smart-money-search COMMAND
// [--config PATH] ...". Parses the arguments by its own grammar, prints the help, sets up its
// logging to standard output and its own asynchronous runtime, loads the search configuration
// and runs exactly one command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search_cli {

using smart_money_search::Error;
template <class T>
using Result = smart_money_search::Result<T>;

enum class CliCommand {
  Daemon,
  ValidateConfig,
  SearchOnce,
  PollOnce,
  TestTelegram,
  FetchHyperdash,
  BuildCatalog,
  Help
};

// The parsed command line. Paths are the argument bytes as given; they need not be UTF-8.
struct CliOptions {
  CliCommand command = CliCommand::Help;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> hyperdash_output;
  std::optional<std::filesystem::path> catalog_root;
  std::optional<std::filesystem::path> hyperdash_snapshot;
  friend bool operator==(const CliOptions&, const CliOptions&) = default;
};

// The answer of `run_if_requested`.
struct RunAnswer {
  enum class Kind { NotRequested, Succeeded, Failed };
  Kind kind = Kind::NotRequested;
  Error error;  // Failed only
};

// True exactly when the first argument (after the program name) is "smart-money-search".
bool is_requested(const std::vector<std::string>& args);

// Parses the arguments after the program name: none when the mode was not requested.
[[nodiscard]] Result<std::optional<CliOptions>> parse_args(const std::vector<std::string>& args);

// Parses, then prints the help or runs the command to its end.
RunAnswer run_if_requested(const std::vector<std::string>& args);

// The help text, 20 lines each ending with a line feed.
std::string_view help_text();

// Beside the configuration file: "data/hyperdash-curated-snapshot.json" and "smart_money_catalog".
std::filesystem::path default_hyperdash_output(const smart_money_search::config::RuntimePaths& paths);
std::filesystem::path default_catalog_root(const smart_money_search::config::RuntimePaths& paths);

// What build_and_publish_catalog did.
struct CatalogBuildOutcome {
  std::string snapshot_id;  // "offline-{data cutoff}-{identity digest}"
  std::filesystem::path snapshot_dir;
  smart_money_search::catalog::schema::CatalogCounts counts;
  bool already_current = false;  // the root already pointed at this identity: nothing written
};

// Builds a catalog snapshot from local inputs only (the rankings report's qualified exact
// analysis runs and an optional offline HyperDash snapshot file) and publishes it under
// `catalog_root`, unless a snapshot of the same identity is already current there. The
// identity depends on the inputs alone, never on `now_ms`; `now_ms` is the generation time
// and must not lie before the latest input time.
[[nodiscard]] Result<CatalogBuildOutcome> build_and_publish_catalog(
    const smart_money_search::config::RuntimePaths& paths, const std::filesystem::path& catalog_root,
    const std::optional<std::filesystem::path>& hyperdash_snapshot, std::uint64_t now_ms);

}  // namespace quillmarch::smart_money_search_cli
