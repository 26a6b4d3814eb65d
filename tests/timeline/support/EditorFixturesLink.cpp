// The editor tests' lane builders, shared with the timeline tests.
#include "../../editor/support/EditorFixtures.cpp"
