#pragma once
// AgentMessage: one row of the agent conversation, a value. Its text is
// plain text as the user, the model or a tool gave it; it is never read as
// markup.

#include <QString>
#include <QUuid>

#include <optional>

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

}  // namespace morvane
