#pragma once
// ToolRunner: anything that runs an editing tool by name and answers the
// text of one JSON object. The tool executor is the one implementation; the
// tool service and the agent loop talk to it through this interface.

#include <QString>

#include <nlohmann/json.hpp>

namespace morvane {

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Callable from any thread. Throws MCPToolExecutor::ExecutorError for a
    // required argument that is missing or unreadable; every other failure
    // is answered as JSON.
    virtual QString executeAsJSON(const QString& name, const nlohmann::json& arguments) = 0;
};

}  // namespace morvane
