#pragma once
// The audit log panel as a painted workspace panel, and its entry in the panel factory.
#include <chrono>

#include <quillmarch/audit_panel.hpp>
#include <quillmarch/panel.hpp>

namespace quillmarch::audit_panel {

// A painted panel over a model; a main-thread timer reloads it every `poll` while it exists.
workspace::Panel* make_panel(AuditPanelModel::Source source,
                             std::chrono::milliseconds poll = std::chrono::milliseconds(2000));

// Puts the panel into the workspace's panel factory for the audit kind.
void install();

}  // namespace quillmarch::audit_panel
