/*
 * Counts the open scopes of each thread, so nested scopes keep running() true until the outermost
 * closes.
 */
#include "tools/OutsideEdit.h"

namespace morvane::outsideEdit {

namespace {
thread_local int depth = 0;
}

bool running() { return depth > 0; }

Scope::Scope() { ++depth; }
Scope::~Scope() { --depth; }

}  // namespace morvane::outsideEdit
