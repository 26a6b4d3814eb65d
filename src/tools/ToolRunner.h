#pragma once
// ToolRunner: anything that runs an editing tool by name and answers the
// text of one JSON object. The tool executor is the one implementation; the
// tool service and the agent loop talk to it through this interface.

#include <QString>

#include <nlohmann/json.hpp>

#include <stop_token>

namespace morvane {

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Callable from any thread. Throws MCPToolExecutor::ExecutorError for a
    // required argument that is missing or unreadable; every other failure
    // is answered as JSON.
    virtual QString executeAsJSON(const QString& name, const nlohmann::json& arguments) = 0;
    // The same, stoppable: the long tools (auto_captions,
    // translate_onscreen_text) look at `stop` where their work has a break,
    // keep what they placed and answer with `cancelled` true. Other tools run
    // to their end. The default ignores `stop`.
    virtual QString executeAsJSON(const QString& name, const nlohmann::json& arguments, std::stop_token stop) {
        return executeAsJSON(name, arguments);
    }
};

}  // namespace morvane
