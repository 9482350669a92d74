// Which toolbar buttons the operator may press in each phase of the work.
#pragma once

enum class ToolbarPhase { Idle, Reading, Editing, Writing };

struct ToolbarEnablement {
    bool load = false;
    bool save = false;
    bool end = false;
    bool config = false;
    bool operator==(const ToolbarEnablement &) const = default;
};

// portUsable: start-up asks for a port other than 0, every later return to idle for one of
// at least 1.
constexpr ToolbarEnablement enablementFor(ToolbarPhase phase, bool portUsable)
{
    switch (phase) {
    case ToolbarPhase::Idle:
        return {portUsable, false, true, true};
    case ToolbarPhase::Reading:
        return {false, false, true, false};
    case ToolbarPhase::Editing:
        return {false, true, true, false};
    case ToolbarPhase::Writing:
        return {false, false, false, false};
    }
    return {};
}
