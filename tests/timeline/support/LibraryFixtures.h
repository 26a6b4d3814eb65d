#pragma once
// The library tests' media made by the ffmpeg command-line tool, shared with the timeline tests.
#include "compositing/support/LibraryFixtures.h"
