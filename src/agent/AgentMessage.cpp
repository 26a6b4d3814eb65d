#include "agent/AgentMessage.h"

namespace morvane {

std::vector<nlohmann::json> modelHistory(const std::vector<AgentMessage>& rows) {
    std::vector<nlohmann::json> out;
    out.reserve(rows.size());
    for (const AgentMessage& m : rows) {
        if (m.role == AgentMessage::Role::tool) continue;
        out.push_back({{"role", m.role == AgentMessage::Role::user ? "user" : "assistant"}, {"content", m.text.toStdString()}});
    }
    return out;
}

}  // namespace morvane
