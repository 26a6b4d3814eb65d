#pragma once
// Every document type in one include.

#include "model/BlurRegion.h"
#include "model/BlurRegionStyle.h"
#include "model/Clip.h"
#include "model/CowList.h"
#include "model/Effect.h"
#include "model/MediaAsset.h"
#include "model/ProjectFile.h"
#include "model/RawEnum.h"
#include "model/ShapePreset.h"
#include "model/TextOverlay.h"
#include "model/TextVocabularies.h"
#include "model/Timeline.h"
#include "model/Track.h"
#include "model/TrackKind.h"
