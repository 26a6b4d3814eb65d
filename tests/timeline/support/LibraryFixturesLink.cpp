// The library tests' ffmpeg-made media, shared with the timeline tests.
#include "../../compositing/support/LibraryFixtures.cpp"
