#pragma once
// Fixtures the market panels' tests share (test code only).
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/trade_tape.hpp>
#include <testkit/temp_dir.hpp>

namespace quillmarch::panel_testing {

// Settings kept in a temporary folder with the tape tiers at their defaults and the English
// texts, for as long as it lives; both stores are reset again on the way out, so no test sees
// another's settings.
class SettingsSandbox {
 public:
  SettingsSandbox() {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    config::detail::reset_store_for_tests();
    trade_tape::detail::reset_for_tests();
    set_locale("en");
  }
  ~SettingsSandbox() {
    trade_tape::detail::reset_for_tests();
    config::detail::reset_store_for_tests();
  }
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

 private:
  testkit::TempDir tmp_;
};

// The newest sink a fake source handed out, held weakly: the panel owns its feed, so a push
// after the panel dropped it reaches nothing.
template <class Msg>
class LastSink {
 public:
  using MsgSink = std::function<void(std::vector<Msg>)>;
  // The feed handle a fake source returns for `sink`.
  std::shared_ptr<void> hold(MsgSink sink) {
    auto s = std::make_shared<MsgSink>(std::move(sink));
    last_ = s;
    return s;
  }
  void push(std::vector<Msg> m) {
    if (auto s = last_.lock()) (*s)(std::move(m));
  }

 private:
  std::weak_ptr<MsgSink> last_;
};

}  // namespace quillmarch::panel_testing
