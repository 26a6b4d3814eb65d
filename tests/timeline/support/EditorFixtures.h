#pragma once
// The editor tests' lane builders (lanes as names and spans, an editor on a manual clock).
#include "editor/support/EditorFixtures.h"
