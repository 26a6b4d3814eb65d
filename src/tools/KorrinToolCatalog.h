#pragma once
// KorrinToolCatalog: the fixed list of the 40 editing tools that outside
// clients (over the tool server) and the editing agent may call: each tool's
// name, the description that tells a language model what it does, and its
// input schema as compact JSON text.
//
// The catalog only describes; calls go by name to MCPToolExecutor, whose 40
// names are exactly these. Schemas are advice: nothing checks arguments
// against them.

#include <QString>

#include <vector>

namespace morvane {

class KorrinToolCatalog {
public:
    struct Tool {
        QString name;
        QString description;
        QString inputSchemaJSON;
        const QString& id() const { return name; }
    };

    // The 40 tools in the order clients and models see them. Built once.
    static const std::vector<Tool>& all();
    // The tool with that exact name, or nullptr.
    static const Tool* find(const QString& name);
};

}  // namespace morvane
