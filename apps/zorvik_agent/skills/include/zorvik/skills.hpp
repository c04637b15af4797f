#pragma once
// Skills: instruction packages in SKILL.md files below the skills directory, offered to the
// model through one tool, "invoke_skill", whose description carries their catalogue.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zorvik/tools.hpp>

namespace zorvik::skills {

struct Skill {
  std::string name;
  std::string description;
  std::filesystem::path path;
};

struct FrontMatter {
  std::string name;
  std::string description;
  std::string body;
};

// ZORVIK_SKILLS_DIR when set (even empty), else <home>/.zorvik/skills.
std::filesystem::path skills_dir();

// The skills found to depth 2, sorted by name (stable); files that cannot be read or carry no
// valid front matter are skipped with a warning. Never fails.
std::vector<Skill> load_skills();

std::optional<FrontMatter> parse_front_matter(std::string_view text);
std::string unquote(std::string_view value);

// The "invoke_skill" tool over a fixed list of skills.
class SkillSet final : public tools::Tool {
 public:
  static std::shared_ptr<SkillSet> with_catalog(std::vector<Skill> skills);

  std::string name() const override { return "invoke_skill"; }
  std::string description() const override { return description_; }
  json_io::JsonValue parameters() const override;
  bool needs_approval() const override { return false; }
  boost::asio::awaitable<std::expected<std::string, Error>> call(json_io::JsonValue arguments,
                                                                 std::function<void(std::string)>) const override;

  const std::vector<Skill>& skills() const { return skills_; }

 private:
  SkillSet(std::vector<Skill> skills, std::string description)
      : skills_(std::move(skills)), description_(std::move(description)) {}
  std::vector<Skill> skills_;
  std::string description_;
};

}  // namespace zorvik::skills
