#pragma once
// The approval card as a Qt widget laid over each window, and the receiver that brings the
// executor's requests to the main thread.
#include <memory>

#include <quillmarch/mcp_approval.hpp>

class QWidget;

namespace quillmarch::mcp_approval {

// The process's one queue.
std::shared_ptr<ApprovalOverlayStore> process_store();

// Drains the approval channel on the main thread into the process's queue (dropping requests
// already cancelled) until every sender is gone. Call once, when the window system runs.
void install(mcp_host::ApprovalReceiver receiver);

// The overlay builder of the window shell: a card over the process's queue.
QWidget* overlay(QWidget* window);
// The same over a given queue and clock (tests).
QWidget* make_overlay(QWidget* window, std::shared_ptr<ApprovalOverlayStore> store,
                      ApprovalOverlayModel::Clock clock = {});

}  // namespace quillmarch::mcp_approval
