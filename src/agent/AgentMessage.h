#pragma once
// AgentMessage: one row of the agent conversation, a value. Its text is
// plain text as the user, the model or a tool gave it; it is never read as
// markup.

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace morvane {

struct AgentMessage {
    enum class Role { user, assistant, tool };
    QUuid id = QUuid::createUuid();
    Role role = Role::assistant;
    QString text;
    // Set on tool rows only: the name of the tool that ran.
    std::optional<QString> toolName;

    // The greeting every panel starts with (one id for the whole run).
    static const AgentMessage& welcome();
};

// The conversation as the model sees it: user and assistant rows in order
// ({"role", "content"}), tool rows left out. Pure; any thread.
std::vector<nlohmann::json> modelHistory(const std::vector<AgentMessage>& rows);

}  // namespace morvane
