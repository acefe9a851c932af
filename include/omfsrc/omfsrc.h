// The omfsrc library: read the media of OMF Interchange files.
//
//   std::string why;
//   auto file = omfsrc::api::OmfFile::open("clip.omf", why);
//   auto frames = file ? file->openFrames(0, why) : nullptr;
//   std::vector<uint8_t> picture(frames->frameBytes());
//   frames->read(0, picture.data(), picture.size(), why);
#pragma once

#include "omfsrc/frame_reader.h"
#include "omfsrc/media_info.h"
#include "omfsrc/omf_file.h"
