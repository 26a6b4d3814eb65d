#pragma once
// The site URL lives in the ui area (the export sheet's links read it too);
// this name stays for the application code that includes it from here.
#include "ui/ServiceSite.h"
