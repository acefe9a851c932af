// Whole OMF files shaped like the reference toolkit's: HEAD, a master mob and
// a file mob per media, the file mob's descriptor, the media data object and
// its image data, and the class dictionary.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "support/omf_writer.h"

namespace omfsrc::testing {

namespace {

// Returns the two-byte byte-order marker stored in HEAD and in the identification object: one
// repeated byte for Endian::Little and another for every other order. The order is chosen from the
// spec, not from the object's own metadata order.
std::vector<uint8_t> orderWord(Endian e) {
  return e == Endian::Little ? std::vector<uint8_t>{0x49, 0x49} : std::vector<uint8_t>{0x4D, 0x4D};
}

// Maps a DataClass to the four-character class tag of its media data object. The trailing return
// covers values outside the listed enumerators and falls back to IDAT.
const char* dataClassTag(DataClass c) {
  switch (c) {
    case DataClass::IDAT: return "IDAT";
    case DataClass::JPEG: return "JPEG";
    case DataClass::MPEG: return "MPEG";
    case DataClass::TIFF: return "TIFF";
    case DataClass::WAVE: return "WAVE";
    case DataClass::AIFC: return "AIFC";
  }
  return "IDAT";
}

// Image classes store their bytes under OMFI:IDAT:ImageData; the others get class-specific
// property names in makeMediaData.
bool isImageClass(DataClass c) { return c == DataClass::IDAT || c == DataClass::JPEG || c == DataClass::MPEG; }

// Descriptors that are MDFL but not DIDD: sample rate, length and a summary.
bool isSummaryDescriptor(const std::string& cls) { return cls == "WAVD" || cls == "AIFD" || cls == "TIFD"; }

// A CDCI descriptor paired with WAVE or AIFC data becomes WAVD or AIFD, so audio specs can keep
// the default class. For example, a default CDCI descriptor with WAVE data yields WAVD; any other
// combination returns the class unchanged.
std::string descriptorClassFor(const MediaSpec& m) {
  const std::string& c = m.descriptor.descriptorClass;
  if (c == "CDCI" && m.dataClass == DataClass::WAVE) return "WAVD";
  if (c == "CDCI" && m.dataClass == DataClass::AIFC) return "AIFD";
  return c;
}

// Handles that tie a media entry's descriptor to its media data object. makeDescriptor is called
// before makeMediaData, so the deferred OffsetToFrameIndexes value holds this by shared_ptr and
// reads the ids only when the container is laid out. imageData and frameIndex are filled by
// makeMediaData; haveIndex is set only when a frame index was written.
struct Shared {
  ContainerWriter::ValueId imageData = 0, frameIndex = 0;
  bool haveIndex = false;
};

// Builds one file from an OmfFileSpec. spec_ is held by reference, so the spec must outlive the
// builder, as it does inside writeOmf.
class FileBuilder {
 public:
  FileBuilder(const std::filesystem::path& path, const OmfFileSpec& fileSpec) : path_(path), spec_(fileSpec), w_(fileSpec.omf) {}

  // Builds all objects, writes the file, then reads the container's layout back into WrittenOmf.
  // Revision 1 uses unprefixed HEAD property names and mob indexes keyed by Uid. Revision 2 uses
  // OMFI:HEAD: names, data-kind DDEF objects and plain object-reference arrays.
  WrittenOmf build() {
    uint32_t head = w_.head();
    const bool r1 = w_.rev1();
    if (r1) {
      // Without an explicit version the major number defaults to the revision itself: 1 here, 2 in
      // the revision-2 branch.
      if (spec_.writeVersion) w_.setVersion(head, "OMFI:Version", spec_.version.value_or(1), spec_.versionMinor);
      w_.setBytes(head, "OMFI:ByteOrder", w_.typeName(OmfType::Int16), DataSource::bytes(orderWord(spec_.omf.byteOrder)));
      w_.setTimeStamp(head, "OMFI:LastModified", spec_.timeStamp);
      w_.setVersion(head, "OMFI:ToolkitVersion", 1, 0);
    } else {
      if (spec_.writeVersion) w_.setVersion(head, "OMFI:HEAD:Version", spec_.version.value_or(2), spec_.versionMinor);
      w_.setBytes(head, "OMFI:HEAD:ByteOrder", "omfi:Int16", DataSource::bytes(orderWord(spec_.omf.byteOrder)));
      w_.setTimeStamp(head, "OMFI:HEAD:LastModified", spec_.timeStamp);
      // The picture and sound DDEFs are always created in revision 2, because every source clip
      // references one through CPNT:DataKind. Only their listing in DefinitionObjects is optional.
      pictureKind_ = makeDdef("omfi:data:Picture");
      soundKind_ = makeDdef("omfi:data:Sound");
      std::vector<uint32_t> kinds = {pictureKind_, soundKind_};
      // The timecode kind only where a timecode track needs it, so that
      // files without one keep their layout.
      const bool timecode = std::any_of(spec_.media.begin(), spec_.media.end(), [](const MediaSpec& m) {
        return (m.tape && m.tape->timecode) || m.masterTimecode;
      });
      // timecodeKind_ must exist before addTimecodeSlot runs, and the media loop below is where
      // that happens.
      if (timecode) kinds.push_back(timecodeKind_ = makeDdef("omfi:data:Timecode"));
      if (spec_.definitionObjects) w_.setObjRefArray(head, "OMFI:HEAD:DefinitionObjects", kinds);
      w_.setInt32Array(head, "OMFI:HEAD:ToolkitVersion", {2, 2, 0});
    }
    // Both revisions use the OMFI:HEAD:IdentificationList name here.
    if (spec_.identification) w_.setObjRefArray(head, "OMFI:HEAD:IdentificationList", {makeIdentification()});

    // These lists collect objects in creation order; the two revisions later arrange them into
    // different HEAD layouts.
    std::vector<uint32_t> masters, fileMobs, dataObjects, compositions, tapes;
    std::vector<std::pair<Uid, uint32_t>> tapeIndex;
    std::vector<std::pair<Uid, uint32_t>> masterIndex, sourceIndex, dataIndex;
    WrittenOmf result;
    std::vector<std::shared_ptr<Shared>> shared;
    CompositionContext context;
    for (size_t i = 0; i < spec_.media.size(); ++i) {
      const MediaSpec& m = spec_.media[i];
      // File and master IDs share a base and use odd and even low words, so each media entry gets
      // a distinct pair. For example, entry 1 gets master base+2 and file base+3. An explicit
      // mobId replaces only the file mob's ID.
      Uid fileId = m.mobId.value_or(Uid{1, spec_.timeStamp, 0x3D724D00u + static_cast<uint32_t>(2 * i + 1)});
      Uid masterId{1, spec_.timeStamp, 0x3D724D00u + static_cast<uint32_t>(2 * i)};
      auto sh = std::make_shared<Shared>();
      shared.push_back(sh);
      WrittenMedia wm;
      wm.mobId = fileId;
      // Missing Length or SampleRate fall back to 0 and 25/1 for every mob and timecode built for
      // this entry. The descriptor itself still omits them.
      int64_t length = m.descriptor.Length.value_or(0);
      Rational rate = m.descriptor.SampleRate.value_or(Rational{25, 1});
      // Clips whose descriptor resolves to a summary class (WAVD, AIFD, TIFD) are marked
      // not-picture. In revision 1 that means track kind 2; in revision 2 it means the sound DDEF.
      bool picture = !isSummaryDescriptor(descriptorClassFor(m));

      if (m.withMasterMob) {
        // The master's clip points at the file mob's track 1. Slot writing is deferred only when a
        // master timecode follows, so the timecode slot can be appended before the single
        // writeSlots call.
        uint32_t mm = makeMob(Mob::Master, m.name, masterId, rate, length, fileId, 1, picture, 0, 0,
                              m.masterTimecode.has_value());
        if (m.masterTimecode) {
          addTimecodeSlot(mm, *m.masterTimecode, length);
          writeSlots(mm);
        }
        // Only the first media entry with a master mob gets the built-in composition mob, which
        // points at that master. It is indexed alongside masters, which is what revision 1's
        // CompositionMobs holds.
        if (spec_.compositionMob && compositions.empty()) {
          Uid compId{1, spec_.timeStamp, 0x3D724C00u};
          uint32_t cm = makeMob(Mob::Composition, "composition", compId, rate, length, masterId, 1, picture, 0);
          compositions.push_back(cm);
          masterIndex.push_back({compId, cm});
        }
        masters.push_back(mm);
        masterIndex.push_back({masterId, mm});
        context.masterMobIds.push_back(masterId);
      }
      // The descriptor is created before the file mob, because the file mob references it.
      uint32_t desc = makeDescriptor(m, sh);
      Uid fileSource{};
      int64_t fileSourceStart = 0;
      if (m.tape) {
        const TapeSource& t = *m.tape;
        // Tape IDs use their own base plus the media index unless the spec supplies tapeMobId.
        const Uid tapeId = t.tapeMobId.value_or(Uid{1, spec_.timeStamp, 0x3D725000u + static_cast<uint32_t>(i)});
        const uint32_t tape = makeTapeMob(t, tapeId, rate, length);
        tapes.push_back(tape);
        tapeIndex.push_back({tapeId, tape});
        // The file mob's clip leads to clipSourceId when given, otherwise to the tape mob,
        // starting at clipStart.
        fileSource = t.clipSourceId.value_or(tapeId);
        fileSourceStart = t.clipStart;
      }
      // Without a tape, fileSource keeps its default value and the clip names source track 0. With
      // a tape it names track 1.
      uint32_t fm = makeMob(Mob::File, m.name, fileId, rate, length, fileSource, fileSource == Uid{} ? 0 : 1,
                            picture, desc, fileSourceStart);
      fileMobs.push_back(fm);
      sourceIndex.push_back({fileId, fm});
      context.fileMobIds.push_back(fileId);
      wm.fileMobObject = fm;
      wm.descriptorObject = desc;
      if (m.withMediaData) {
        // The data object's mob ID normally matches the file mob, but mdatMobId can make it
        // differ. The same value keys dataIndex.
        uint32_t d = makeMediaData(m, m.mdatMobId.value_or(fileId), *sh);
        dataObjects.push_back(d);
        dataIndex.push_back({m.mdatMobId.value_or(fileId), d});
        wm.dataObject = d;
      }
      result.media.push_back(wm);
    }

    // The caller's compositions callback runs only for revision 2. It receives the DDEF ids and
    // all master and file mob IDs, and its mobs go before the built-in composition mob.
    if (spec_.compositions && !r1) {
      context.pictureKind = pictureKind_;
      context.soundKind = soundKind_;
      std::vector<uint32_t> made = spec_.compositions(w_, context);
      compositions.insert(compositions.begin(), made.begin(), made.end());
    }
    // The revision-1 ObjectSpine order is compositions, masters, file mobs, tapes, then media
    // data. SourceMobs indexes file mobs followed by tape mobs.
    if (r1) {
      w_.setMobIndex(head, "OMFI:CompositionMobs", masterIndex);
      std::vector<uint32_t> spine = compositions;
      spine.insert(spine.end(), masters.begin(), masters.end());
      spine.insert(spine.end(), fileMobs.begin(), fileMobs.end());
      spine.insert(spine.end(), tapes.begin(), tapes.end());
      spine.insert(spine.end(), dataObjects.begin(), dataObjects.end());
      w_.setObjRefArray(head, "OMFI:ObjectSpine", spine);
      sourceIndex.insert(sourceIndex.end(), tapeIndex.begin(), tapeIndex.end());
      w_.setMobIndex(head, "OMFI:SourceMobs", sourceIndex);
      // Each extra object number is used both as the low word of a made-up Uid and as the
      // referenced object.
      for (uint32_t extra : spec_.extraMediaDataRefs) dataIndex.push_back({Uid{1, 0, extra}, extra});
      w_.setMobIndex(head, "OMFI:MediaData", dataIndex, spec_.mediaDataCount);
    } else {
      // PrimaryMobs names only the first master mob.
      if (!masters.empty()) w_.setObjRefArray(head, "OMFI:HEAD:PrimaryMobs", {masters.front()});
      std::vector<uint32_t> mobs = compositions;
      size_t mi = 0;
      // Masters exist only for entries with withMasterMob, so mi walks masters separately. Each
      // master is placed directly before its own file mob.
      for (size_t i = 0; i < spec_.media.size(); ++i) {
        if (spec_.media[i].withMasterMob) mobs.push_back(masters[mi++]);
        mobs.push_back(fileMobs[i]);
      }
      mobs.insert(mobs.end(), tapes.begin(), tapes.end());
      w_.setObjRefArray(head, "OMFI:HEAD:Mobs", mobs);
      // Extra references are appended after the real data objects. mediaDataCount is passed
      // through to the array writer.
      dataObjects.insert(dataObjects.end(), spec_.extraMediaDataRefs.begin(), spec_.extraMediaDataRefs.end());
      w_.setObjRefArray(head, "OMFI:HEAD:MediaData", dataObjects, {}, spec_.mediaDataCount);
    }
    if (spec_.classDictionary) makeClassDictionary(head);

    // The offset and segment queries below are made only after write() has laid out the container.
    w_.write(path_);
    const ContainerWriter& c = w_.container();
    result.fileSize = c.fileSize();
    for (size_t i = 0; i < result.media.size(); ++i) {
      WrittenMedia& wm = result.media[i];
      if (!spec_.media[i].withMediaData) continue;
      // Only entries with media data have a valid imageData id; the others keep the default
      // WrittenMedia fields.
      wm.dataSegments = c.segments(shared[i]->imageData);
      wm.dataSize = c.valueSize(shared[i]->imageData);
      // dataOffset is set only when the bytes sit in a non-immediate segment and are non-empty, so
      // an inline or empty value leaves it unset.
      if (!wm.dataSegments.empty() && !wm.dataSegments.front().immediate && wm.dataSize > 0)
        wm.dataOffset = c.fileOffset(shared[i]->imageData);
      if (shared[i]->haveIndex) wm.frameIndexOffset = c.fileOffset(shared[i]->frameIndex);
    }
    return result;
  }

 private:
  // A revision-2 data definition holding a data-kind name. Source and timecode clips refer to its
  // object number.
  uint32_t makeDdef(const std::string& name) {
    uint32_t d = w_.newObject("DDEF");
    w_.setString(d, "OMFI:DDEF:DataKindID", name, "omfi:UniqueName");
    return d;
  }

  // ProductVersion is five 16-bit values written in the identification object's own byte order.
  uint32_t makeIdentification() {
    uint32_t id = w_.newObject("IDNT");
    w_.setString(id, "OMFI:IDNT:CompanyName", "omfsrc tests");
    w_.setString(id, "OMFI:IDNT:ProductName", "omfsrc test writer");
    ByteWriter pv(w_.orderOf(id));
    pv.u16(1).u16(0).u16(0).u16(1).u16(0);
    w_.setBytes(id, "OMFI:IDNT:ProductVersion", "omfi:ProductVersion", DataSource::bytes(pv.take()));
    w_.setInt(id, "OMFI:IDNT:ProductID", OmfType::Int32, 1);
    w_.setTimeStamp(id, "OMFI:IDNT:Date", spec_.timeStamp);
    w_.setBytes(id, "OMFI:IDNT:IDByteOrder", w_.typeName(OmfType::Int16), DataSource::bytes(orderWord(spec_.omf.byteOrder)));
    w_.setString(id, "OMFI:IDNT:Platform", "Linux");
    return id;
  }

  // A master mob (slot 1 = source clip of the file mob) or a file mob (slot 1 =
  // nil source clip, descriptor desc).
  enum class Mob { Composition, Master, File };

  // Builds a mob with one slot (revision 2) or track (revision 1) holding a source clip.
  // slots_[mob] is reset to that single entry, and is written immediately unless deferSlots is
  // set. In that case the caller must call writeSlots after appending. The desc argument is used
  // only for file mobs.
  uint32_t makeMob(Mob kind, const std::string& name, Uid id, Rational rate, int64_t length, Uid source,
                   uint32_t sourceTrack, bool picture, uint32_t desc, int64_t sourceStart = 0,
                   bool deferSlots = false) {
    const bool fileMob = kind == Mob::File;
    if (w_.rev1()) {
      uint32_t mob = w_.newObject("MOBJ");
      // Revision-1 mobs carry no class per kind; UsageCode and PhysicalMedia tell them apart.
      w_.setInt(mob, "OMFI:CPNT:TrackKind", OmfType::Int16, 0, "omfi:TrackType");
      // Usage 7 marks a master mob; composition and file mobs say 0 (a file
      // mob is told apart by its PhysicalMedia).
      w_.setInt(mob, "OMFI:MOBJ:UsageCode", OmfType::Int32, kind == Mob::Master ? 7 : 0, "omfi:UsageCodeType");
      w_.setInt(mob, "OMFI:MOBJ:StartPosition", OmfType::Int32, 0);
      w_.setString(mob, "OMFI:CPNT:Name", name);
      if (fileMob) w_.setObjRef(mob, "OMFI:MOBJ:PhysicalMedia", desc);
      w_.setTimeStamp(mob, "OMFI:MOBJ:LastModified", spec_.timeStamp);
      w_.setUid(mob, "OMFI:MOBJ:MobID", id);
      w_.setRational(mob, "OMFI:CPNT:EditRate", rate, "omfi:ExactEditRate");
      w_.setInt(mob, "OMFI:TRKG:GroupLength", OmfType::Int32, length);
      uint32_t clip = w_.newObject("SCLP");
      // In revision 1, track kind 1 marks a picture clip and 2 marks a non-picture clip.
      w_.setInt(clip, "OMFI:CPNT:TrackKind", OmfType::Int16, picture ? 1 : 2, "omfi:TrackType");
      w_.setInt(clip, "OMFI:CLIP:Length", OmfType::Int32, length);
      w_.setUid(clip, "OMFI:SCLP:SourceID", source);
      w_.setInt(clip, "OMFI:SCLP:SourceTrack", OmfType::Int16, sourceTrack);
      w_.setInt(clip, "OMFI:SCLP:SourcePosition", OmfType::Int32, sourceStart);
      w_.setRational(clip, "OMFI:CPNT:EditRate", rate, "omfi:ExactEditRate");
      uint32_t track = w_.newObject("TRAK");
      w_.setInt(track, "OMFI:TRAK:LabelNumber", OmfType::Int16, 1);
      w_.setObjRef(track, "OMFI:TRAK:TrackComponent", clip);
      slots_[mob] = {track};
      if (!deferSlots) writeSlots(mob);
      return mob;
    }
    // In revision 2 the mob class alone tells the kinds apart: SMOB, MMOB or CMOB.
    uint32_t mob = w_.newObject(kind == Mob::File ? "SMOB" : kind == Mob::Master ? "MMOB" : "CMOB");
    w_.setString(mob, "OMFI:MOBJ:Name", name);
    w_.setTimeStamp(mob, "OMFI:MOBJ:CreationTime", spec_.timeStamp);
    if (fileMob) w_.setObjRef(mob, "OMFI:SMOB:MediaDescription", desc);
    w_.setTimeStamp(mob, "OMFI:MOBJ:LastModified", spec_.timeStamp);
    w_.setUid(mob, "OMFI:MOBJ:MobID", id);
    uint32_t clip = w_.newObject("SCLP");
    w_.setObjRef(clip, "OMFI:CPNT:DataKind", picture ? pictureKind_ : soundKind_);
    w_.setInt(clip, "OMFI:CPNT:Length", OmfType::Int32, length, "omfi:Length32");
    w_.setUid(clip, "OMFI:SCLP:SourceID", source);
    w_.setInt(clip, "OMFI:SCLP:SourceTrackID", OmfType::UInt32, sourceTrack);
    w_.setInt(clip, "OMFI:SCLP:StartTime", OmfType::Int32, sourceStart, "omfi:Position32");
    uint32_t slot = w_.newObject("MSLT");
    w_.setRational(slot, "OMFI:MSLT:EditRate", rate);
    w_.setObjRef(slot, "OMFI:MSLT:Segment", clip);
    uint32_t track = w_.newObject("TRKD");
    w_.setInt(track, "OMFI:TRKD:Origin", OmfType::Int32, 0, "omfi:Position32");
    w_.setInt(track, "OMFI:TRKD:TrackID", OmfType::UInt32, 1);
    // Only master and composition mobs get a track name, V1 for picture and A1 otherwise.
    if (kind != Mob::File) w_.setString(track, "OMFI:TRKD:TrackName", picture ? "V1" : "A1");
    w_.setObjRef(slot, "OMFI:MSLT:TrackDesc", track);
    slots_[mob] = {slot};
    if (!deferSlots) writeSlots(mob);
    return mob;
  }

  // Appends a slot (revision 2) or track (revision 1) holding a timecode
  // component to `mob`.
  void addTimecodeSlot(uint32_t mob, const TimecodeTrack& t, int64_t length) {
    // Revision 1 stores start, FPS and a flags word with drop as 1. Revision 2 uses a Boolean
    // Drop, and the timecodeKind_ DDEF made in build().
    const bool r1 = w_.rev1();
    uint32_t tccp = w_.newObject("TCCP");
    if (r1) {
      w_.setInt(tccp, "OMFI:CPNT:TrackKind", OmfType::Int16, 3, "omfi:TrackType");
      w_.setInt(tccp, "OMFI:CLIP:Length", OmfType::Int32, length);
      w_.setRational(tccp, "OMFI:CPNT:EditRate", t.editRate, "omfi:ExactEditRate");
      w_.setInt(tccp, "OMFI:TCCP:StartTC", OmfType::Int32, t.start);
      w_.setInt(tccp, "OMFI:TCCP:FPS", OmfType::Int16, t.fps);
      w_.setInt(tccp, "OMFI:TCCP:Flags", OmfType::Int32, t.drop ? 1 : 0);
    } else {
      w_.setObjRef(tccp, "OMFI:CPNT:DataKind", timecodeKind_);
      w_.setInt(tccp, "OMFI:CPNT:Length", OmfType::Int32, length, "omfi:Length32");
      w_.setInt(tccp, "OMFI:TCCP:Start", OmfType::Int32, t.start, "omfi:Position32");
      w_.setInt(tccp, "OMFI:TCCP:FPS", OmfType::UInt16, t.fps);
      w_.setBoolean(tccp, "OMFI:TCCP:Drop", t.drop);
    }
    appendSlot(mob, tccp, t.editRate);
  }

  // Appends `segment` to the mob's slots (revision 2, with its edit rate) or
  // tracks (revision 1), numbered after those already there; writeSlots()
  // then stores the list once.
  void appendSlot(uint32_t mob, uint32_t segment, Rational rate) {
    // Numbering follows the slots already listed. For example, a master mob's clip is track 1, so
    // its timecode becomes 2. A tape mob starts empty, so its clip gets 1 and its timecode 2, or 1
    // without a clip.
    std::vector<uint32_t>& slots = slots_[mob];
    const uint32_t number = static_cast<uint32_t>(slots.size()) + 1;
    if (w_.rev1()) {
      uint32_t track = w_.newObject("TRAK");
      w_.setInt(track, "OMFI:TRAK:LabelNumber", OmfType::Int16, number);
      w_.setObjRef(track, "OMFI:TRAK:TrackComponent", segment);
      slots.push_back(track);
    } else {
      uint32_t slot = w_.newObject("MSLT");
      w_.setRational(slot, "OMFI:MSLT:EditRate", rate);
      w_.setObjRef(slot, "OMFI:MSLT:Segment", segment);
      uint32_t desc = w_.newObject("TRKD");
      w_.setInt(desc, "OMFI:TRKD:Origin", OmfType::Int32, 0, "omfi:Position32");
      w_.setInt(desc, "OMFI:TRKD:TrackID", OmfType::UInt32, number);
      w_.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
      slots.push_back(slot);
    }
  }
  // Stores the whole collected list in one property. Slots appended after this call are not stored
  // unless it is called again.
  void writeSlots(uint32_t mob) {
    w_.setObjRefArray(mob, w_.rev1() ? "OMFI:TRKG:Tracks" : "OMFI:MOBJ:Slots", slots_[mob]);
  }

  // A tape mob: a source mob with a tape descriptor and the tape's timecode
  // track, and optionally a clip that leads on to another mob.
  uint32_t makeTapeMob(const TapeSource& t, Uid id, Rational rate, int64_t length) {
    // The tape descriptor gets MobKind 2 in revision 1, where file descriptors get 1.
    const bool r1 = w_.rev1();
    uint32_t desc = w_.newObject("MDTP");
    if (r1) w_.setInt(desc, "OMFI:MDES:MobKind", OmfType::Int16, 2, "omfi:PhysicalMobType");
    uint32_t mob = 0;
    if (r1) {
      mob = w_.newObject("MOBJ");
      w_.setInt(mob, "OMFI:CPNT:TrackKind", OmfType::Int16, 0, "omfi:TrackType");
      w_.setInt(mob, "OMFI:MOBJ:UsageCode", OmfType::Int32, 0, "omfi:UsageCodeType");
      w_.setString(mob, "OMFI:CPNT:Name", "tape");
      w_.setObjRef(mob, "OMFI:MOBJ:PhysicalMedia", desc);
      w_.setUid(mob, "OMFI:MOBJ:MobID", id);
      w_.setRational(mob, "OMFI:CPNT:EditRate", rate, "omfi:ExactEditRate");
    } else {
      mob = w_.newObject("SMOB");
      w_.setString(mob, "OMFI:MOBJ:Name", "tape");
      w_.setObjRef(mob, "OMFI:SMOB:MediaDescription", desc);
      w_.setUid(mob, "OMFI:MOBJ:MobID", id);
    }
    // The optional tape clip always names track 1 at position 0 and uses picture kind.
    if (t.tapeClipSourceId) {
      uint32_t clip = w_.newObject("SCLP");
      if (r1) {
        w_.setInt(clip, "OMFI:CPNT:TrackKind", OmfType::Int16, 1, "omfi:TrackType");
        w_.setInt(clip, "OMFI:CLIP:Length", OmfType::Int32, length);
        w_.setUid(clip, "OMFI:SCLP:SourceID", *t.tapeClipSourceId);
        w_.setInt(clip, "OMFI:SCLP:SourceTrack", OmfType::Int16, 1);
        w_.setInt(clip, "OMFI:SCLP:SourcePosition", OmfType::Int32, 0);
        w_.setRational(clip, "OMFI:CPNT:EditRate", rate, "omfi:ExactEditRate");
      } else {
        w_.setObjRef(clip, "OMFI:CPNT:DataKind", pictureKind_);
        w_.setInt(clip, "OMFI:CPNT:Length", OmfType::Int32, length, "omfi:Length32");
        w_.setUid(clip, "OMFI:SCLP:SourceID", *t.tapeClipSourceId);
        w_.setInt(clip, "OMFI:SCLP:SourceTrackID", OmfType::UInt32, 1);
        w_.setInt(clip, "OMFI:SCLP:StartTime", OmfType::Int32, 0, "omfi:Position32");
      }
      appendSlot(mob, clip, rate);
    }
    if (t.timecode) addTimecodeSlot(mob, *t.timecode, length);
    // Called even when the tape has no clip and no timecode. operator[] then creates an empty
    // entry, and an empty slot list is written.
    writeSlots(mob);
    return mob;
  }

  // Writes the file mob's descriptor, class resolved by descriptorClassFor and ordered by
  // objectOrder. Summary classes stop after the MDFL properties and a summary. Other classes get
  // every DIDD, CDCI, JPED and RGBA property the spec sets. Optional properties left unset are
  // skipped.
  uint32_t makeDescriptor(const MediaSpec& m, const std::shared_ptr<Shared>& sh) {
    const CdciDescriptor& d = m.descriptor;
    const bool r1 = w_.rev1();
    std::string cls = descriptorClassFor(m);
    uint32_t obj = w_.newObject(cls, d.objectOrder);
    // Per-property type names in typeNames override each default type below.
    auto typeFor = [&](const std::string& prop, const std::string& def) {
      auto it = d.typeNames.find(prop);
      return it == d.typeNames.end() ? def : it->second;
    };
    auto i32 = [&](const std::string& prop, const std::optional<int32_t>& v) {
      if (v) w_.setIntAs(obj, prop, typeFor(prop, w_.typeName(OmfType::Int32)), 4, *v);
    };
    auto u32 = [&](const std::string& prop, const std::optional<uint32_t>& v) {
      if (v) w_.setIntAs(obj, prop, typeFor(prop, w_.typeName(OmfType::UInt32)), 4, *v);
    };
    auto i16 = [&](const std::string& prop, const std::optional<int16_t>& v, const std::string& type) {
      if (v) w_.setIntAs(obj, prop, typeFor(prop, type), 2, *v);
    };

    if (r1) w_.setInt(obj, "OMFI:MDES:MobKind", OmfType::Int16, 1, "omfi:PhysicalMobType");
    if (d.Length) {
      LengthType lt = d.lengthType;
      // Auto picks omfi:Long for revision 1 and omfi:Length32 for revision 2. Only the Length32
      // path honours a typeNames override.
      if (lt == LengthType::Auto) lt = r1 ? LengthType::Long : LengthType::Length32;
      switch (lt) {
        case LengthType::Length64: w_.setIntAs(obj, "OMFI:MDFL:Length", "omfi:Length64", 8, *d.Length); break;
        case LengthType::Long: w_.setIntAs(obj, "OMFI:MDFL:Length", "omfi:Long", 4, *d.Length); break;
        default: w_.setIntAs(obj, "OMFI:MDFL:Length", typeFor("OMFI:MDFL:Length", "omfi:Length32"), 4, *d.Length); break;
      }
    }
    if (d.IsOMFI) w_.setBoolean(obj, "OMFI:MDFL:IsOMFI", *d.IsOMFI);
    if (d.SampleRate)
      w_.setRational(obj, "OMFI:MDFL:SampleRate", *d.SampleRate,
                     typeFor("OMFI:MDFL:SampleRate", r1 ? "omfi:ExactEditRate" : "omfi:Rational"));
    if (!d.locators.empty()) {
      std::vector<uint32_t> locs;
      for (const auto& l : d.locators) locs.push_back(makeLocator(l));
      w_.setObjRefArray(obj, "OMFI:MDES:Locator", locs);
    }

    if (isSummaryDescriptor(cls)) {
      std::vector<uint8_t> summary;
      if (m.data.size() > 0) {
        // The summary holds at most the first 44 media bytes. Empty data still writes an empty
        // summary.
        summary.resize(static_cast<size_t>(std::min<uint64_t>(m.data.size(), 44)));
        m.data.read(0, summary.data(), summary.size());
      }
      w_.setBytes(obj, "OMFI:" + cls + ":Summary", r1 ? "omfi:VarLenBytes" : "omfi:DataValue",
                  DataSource::bytes(summary), ValueLayout::with(SegmentCode::Heap));
      return obj;
    }

    i32("OMFI:DIDD:StoredHeight", d.StoredHeight);
    i32("OMFI:DIDD:StoredWidth", d.StoredWidth);
    i32("OMFI:DIDD:SampledHeight", d.SampledHeight);
    i32("OMFI:DIDD:SampledWidth", d.SampledWidth);
    i32("OMFI:DIDD:SampledXOffset", d.SampledXOffset);
    i32("OMFI:DIDD:SampledYOffset", d.SampledYOffset);
    i32("OMFI:DIDD:DisplayHeight", d.DisplayHeight);
    i32("OMFI:DIDD:DisplayWidth", d.DisplayWidth);
    i32("OMFI:DIDD:DisplayXOffset", d.DisplayXOffset);
    i32("OMFI:DIDD:DisplayYOffset", d.DisplayYOffset);
    i16("OMFI:DIDD:FrameLayout", d.FrameLayout, "omfi:LayoutType");
    i32("OMFI:DIDD:AlphaTransparency", d.AlphaTransparency);
    // Line-map entries are written as 32-bit integers in the descriptor's byte order. For example,
    // {23, 336} becomes 8 bytes.
    if (d.VideoLineMap) {
      ByteWriter lm(w_.orderOf(obj));
      for (int32_t x : *d.VideoLineMap) lm.i32(x);
      w_.setBytes(obj, "OMFI:DIDD:VideoLineMap", typeFor("OMFI:DIDD:VideoLineMap", "omfi:Int32Array"),
                  DataSource::bytes(lm.take()), ValueLayout::with(SegmentCode::Heap));
    }
    if (d.ImageAspectRatio) w_.setRational(obj, "OMFI:DIDD:ImageAspectRatio", *d.ImageAspectRatio);
    if (d.Compression) w_.setString(obj, "OMFI:DIDD:Compression", *d.Compression);
    i32("OMFI:DIDD:ImageAlignmentFactor", d.ImageAlignmentFactor);
    i32("OMFI:DIDD:ClientFillStart", d.ClientFillStart);
    i32("OMFI:DIDD:ClientFillEnd", d.ClientFillEnd);
    i32("OMFI:CDCI:ComponentWidth", d.ComponentWidth);
    u32("OMFI:CDCI:HorizontalSubsampling", d.HorizontalSubsampling);
    i32("OMFI:CDCI:VerticalSubsampling", d.VerticalSubsampling);
    if (d.ColorSiting)
      w_.setIntAs(obj, "OMFI:CDCI:ColorSiting", typeFor("OMFI:CDCI:ColorSiting", "omfi:ColorSitingType"), 4,
                  *d.ColorSiting);
    u32("OMFI:CDCI:BlackReferenceLevel", d.BlackReferenceLevel);
    u32("OMFI:CDCI:WhiteReferenceLevel", d.WhiteReferenceLevel);
    u32("OMFI:CDCI:ColorRange", d.ColorRange);
    i16("OMFI:CDCI:PaddingBits", d.PaddingBits, w_.typeName(OmfType::Int16));
    i32("OMFI:DIDD:DIDResolutionID", d.DIDResolutionID);
    i32("OMFI:DIDD:FirstFrameOffset", d.FirstFrameOffset);
    if (d.DIDCompressMethod) w_.setString(obj, "OMFI:DIDD:DIDCompressMethod", *d.DIDCompressMethod);
    // The value depends on final file offsets, so it is computed at write time. For example, a
    // frame index at 1000 and image data at 600 give 1002 - 600 = 402. Without a written frame
    // index it stays 0.
    if (d.offsetToFrameIndexes) {
      // (file position of the first frame-index entry) - (file position of the image data).
      w_.container().addDeferredValue(
          obj, "OMFI:JPED:OffsetToFrameIndexes", "omfi:Int64", 8,
          [sh, order = w_.orderOf(obj)](const ContainerWriter& c) {
            int64_t v = 0;
            if (sh->haveIndex)
              v = static_cast<int64_t>(c.fileOffset(sh->frameIndex) + 2) - static_cast<int64_t>(c.fileOffset(sh->imageData));
            ByteWriter b(order);
            b.i64(v);
            return b.take();
          },
          ValueLayout::with(SegmentCode::Heap));
    }
    i16("OMFI:DIDD:FrameIndexByteOrder", d.FrameIndexByteOrder, w_.typeName(OmfType::Int16));
    // Pads or truncates to exactly 8 bytes. For example, a 3-entry layout becomes those 3 bytes
    // followed by 5 zeros.
    auto eightBytes = [](const uint8_t* p, size_t n) {
      std::vector<uint8_t> b(8, 0);
      std::copy(p, p + std::min<size_t>(n, 8), b.begin());
      return DataSource::bytes(b);
    };
    if (d.PixelLayout)
      w_.setBytes(obj, "OMFI:RGBA:PixelLayout", "omfi:CompCodeArray",
                  eightBytes(reinterpret_cast<const uint8_t*>(d.PixelLayout->data()), d.PixelLayout->size()),
                  ValueLayout::with(SegmentCode::Heap));
    if (d.PixelStructure)
      w_.setBytes(obj, "OMFI:RGBA:PixelStructure", "omfi:CompSizeArray",
                  eightBytes(d.PixelStructure->data(), d.PixelStructure->size()),
                  ValueLayout::with(SegmentCode::Heap));
    // Each extra property maps a name to a (type name, raw bytes) pair, stored as given in the
    // heap.
    for (const auto& [name, value] : d.extraProperties)
      w_.setBytes(obj, name, value.first, DataSource::bytes(value.second),
                  ValueLayout::with(SegmentCode::Heap));
    return obj;
  }

  // MACL, TXTL and NETL have their own path property. Any other kind uses PathName; for example,
  // kind ABCD gives OMFI:ABCD:PathName.
  uint32_t makeLocator(const Locator& l) {
    uint32_t obj = w_.newObject(l.kind);
    std::string prop;
    if (l.kind == "MACL") prop = "OMFI:MACL:FileName";
    else if (l.kind == "TXTL") prop = "OMFI:TXTL:Name";
    else if (l.kind == "NETL") prop = "OMFI:NETL:URLString";
    else prop = "OMFI:" + l.kind + ":PathName";
    w_.setString(obj, prop, l.path);
    return obj;
  }

  // Creates the media data object and records its value ids in sh, for build() and the deferred
  // descriptor value.
  uint32_t makeMediaData(const MediaSpec& m, Uid mobId, Shared& sh) {
    const bool r1 = w_.rev1();
    uint32_t obj = w_.newObject(dataClassTag(m.dataClass));
    // Image data is VarLenBytes only in revision 1 when the spec asks for it. Revision-1 non-image
    // data is always VarLenBytes.
    std::string prop, type = (r1 && m.dataAsVarLenBytes) ? "omfi:VarLenBytes" : "omfi:DataValue";
    if (isImageClass(m.dataClass)) {
      prop = "OMFI:IDAT:ImageData";
      // Revision-1 image data carries a MobID only when rev1MdatMobId is set.
      if (!r1 || m.rev1MdatMobId) w_.setUid(obj, "OMFI:MDAT:MobID", mobId);
    } else {
      std::string tag = dataClassTag(m.dataClass);
      if (r1) {
        prop = "OMFI:" + tag + ":Data";
        type = "omfi:VarLenBytes";
        w_.setUid(obj, "OMFI:" + tag + ":MobID", mobId);
      } else {
        // In revision 2, TIFF data uses ImageData, while WAVE and AIFC use AudioData.
        prop = "OMFI:" + tag + (m.dataClass == DataClass::TIFF ? ":ImageData" : ":AudioData");
        w_.setUid(obj, "OMFI:MDAT:MobID", mobId);
      }
    }
    ValueLayout dl = m.dataLayout;
    // Media bytes always live in the heap, even a tiny test payload.
    if (dl.code == SegmentCode::Auto) dl.code = SegmentCode::Heap;
    sh.imageData = w_.setBytes(obj, prop, type, m.data, dl);
    // Positions below 2^32 go into the 32-bit FrameIndex and larger ones into FrameIndexExt. For
    // example, {0, 5000000000} gives low {0} and high {5000000000}. sh.frameIndex points at the
    // 32-bit array.
    if (m.frameIndex) {
      std::vector<uint32_t> low;
      std::vector<uint64_t> high;
      for (uint64_t p : *m.frameIndex) {
        if (p < (uint64_t{1} << 32)) low.push_back(static_cast<uint32_t>(p));
        else high.push_back(p);
      }
      // Every class except MPEG, IDAT included, uses the JPEG property names.
      std::string base = m.dataClass == DataClass::MPEG ? "OMFI:MPEG:" : "OMFI:JPEG:";
      sh.frameIndex = w_.setPosition32Array(obj, base + "FrameIndex", low, m.frameIndexCount, m.frameIndexLayout);
      sh.haveIndex = true;
      if (!high.empty()) w_.setPosition64Array(obj, base + "FrameIndexExt", high);
    }
    return obj;
  }

  // Builds the CLSD list from a fixed base, the spec's extra classes, and MPGI or MPEG entries
  // required by the media.
  void makeClassDictionary(uint32_t head) {
    const bool r1 = w_.rev1();
    const std::string classProp = r1 ? "OMFI:CLSD:ClassID" : "OMFI:CLSD:Class";
    const std::string classType = r1 ? "omfi:ObjectTag" : "omfi:ClassID";
    // (class, parent): the toolkit's files list private and codec classes.
    std::vector<std::pair<std::string, std::string>> classes;
    if (r1) {
      classes = {{"MDAT", ""}, {"IDAT", "MDAT"}, {"JPEG", "IDAT"}, {"MDFL", ""},
                 {"DIDD", "MDFL"}, {"CDCI", "DIDD"}, {"JPED", "CDCI"}};
    } else {
      classes = {{"CDCI", ""}, {"JPED", "CDCI"}};
    }
    classes.insert(classes.end(), spec_.extraClasses.begin(), spec_.extraClasses.end());
    for (const auto& m : spec_.media) {
      std::string c = descriptorClassFor(m);
      if (c == "MPGI") classes.push_back({"MPGI", "CDCI"});
      if (m.dataClass == DataClass::MPEG) classes.push_back({"MPEG", r1 ? "IDAT" : ""});
    }
    // Object numbers are assigned in a first pass, so a class can reference a parent listed after
    // it. A repeated name, such as MPEG for two MPEG entries, shares one object.
    std::map<std::string, uint32_t> ids;
    for (const auto& [c, p] : classes) {
      if (!ids.count(c)) ids[c] = w_.newObject("CLSD");
    }
    std::vector<uint32_t> list;
    for (const auto& [c, p] : classes) {
      uint32_t o = ids[c];
      // The first occurrence of a class decides its parent; later duplicates are skipped.
      if (std::find(list.begin(), list.end(), o) != list.end()) continue;
      w_.setTag(o, classProp, classType, c);
      // A parent is linked only when it is itself in the list, so empty parents and unknown names
      // leave ParentClass unset.
      if (!p.empty() && ids.count(p)) w_.setObjRef(o, "OMFI:CLSD:ParentClass", ids[p]);
      list.push_back(o);
    }
    w_.setObjRefArray(head, r1 ? "OMFI:ClassDictionary" : "OMFI:HEAD:ClassDictionary", list);
  }

  std::filesystem::path path_;
  const OmfFileSpec& spec_;
  OmfWriter w_;
  uint32_t pictureKind_ = 0, soundKind_ = 0, timecodeKind_ = 0;
  // Filled by makeMob, appendSlot and makeTapeMob, and read by writeSlots.
  std::map<uint32_t, std::vector<uint32_t>> slots_;  // mob -> its slots (revision 1: tracks)
};

// Integer percent of the rate must fall within 2990–3000. For example, 30000/1001 gives 2997 and
// is true, while 25/1 gives 2500 and is false. A zero denominator is false.
bool isNtscRate(Rational r) {
  return r.denominator != 0 && r.numerator * 100 / r.denominator >= 2990 && r.numerator * 100 / r.denominator <= 3000;
}

// Width and height from a JPEG's SOF marker (0 when there is none).
std::pair<int32_t, int32_t> jpegSize(const std::vector<uint8_t>& j) {
  // Scanning starts after the leading two-byte start marker. Each segment's length field counts
  // its own two bytes, so p advances by 2 + len.
  size_t p = 2;
  // p + 9 < size keeps the reads at p + 8 in range. A byte other than 0xFF at a marker position
  // ends the search with {0, 0}.
  while (p + 9 < j.size()) {
    if (j[p] != 0xFF) return {0, 0};
    uint8_t marker = j[p + 1];
    size_t len = (size_t{j[p + 2]} << 8) | j[p + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      // SOF0 to SOF2 hold height at +5 and width at +7, each big-endian. The pair is returned
      // width first.
      return {(j[p + 7] << 8) | j[p + 8], (j[p + 5] << 8) | j[p + 6]};
    }
    p += 2 + len;
  }
  return {0, 0};
}

// Width and height from an MPEG-2 sequence header in the first 64 KiB.
std::pair<int32_t, int32_t> mpegSize(const DataSource& d) {
  // Only the first 64 KiB, or less for shorter data, is searched.
  std::vector<uint8_t> b(static_cast<size_t>(std::min<uint64_t>(d.size(), 65536)));
  if (!b.empty()) d.read(0, b.data(), b.size());
  for (size_t i = 0; i + 7 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      // The header carries 12-bit width then 12-bit height. For example, bytes 2D 01 E0 give width
      // 0x2D0 = 720 and height 0x1E0 = 480.
      int32_t w = (b[i + 4] << 4) | (b[i + 5] >> 4);
      int32_t h = ((b[i + 5] & 0x0F) << 8) | b[i + 6];
      return {w, h};
    }
  }
  return {0, 0};
}

// Number of picture start codes (00 00 01 00) in an MPEG-2 stream.
int64_t countPictures(const DataSource& d) {
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> buf;
  int64_t n = 0;
  // The window starts all ones so the first three bytes cannot complete a match. It persists
  // across 1 MiB chunks, so start codes split at a chunk border are still counted.
  uint32_t window = 0xFFFFFFFF;
  for (uint64_t off = 0; off < d.size(); off += kChunk) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(kChunk, d.size() - off));
    buf.resize(k);
    d.read(off, buf.data(), k);
    for (uint8_t c : buf) {
      window = (window << 8) | c;
      if (window == 0x00000100) ++n;
    }
  }
  return n;
}

}  // namespace

// Sets stored, sampled and display sizes alike with zero offsets, a 4:3 aspect ratio, and fixed
// 8-bit 2:1 component values. Every other optional field stays unset.
CdciDescriptor CdciDescriptor::typical(std::string compression, int32_t width, int32_t height, int16_t layout,
                                       Rational rate, int64_t frames, std::vector<int32_t> lineMap) {
  CdciDescriptor d;
  d.Compression = std::move(compression);
  d.StoredWidth = d.SampledWidth = d.DisplayWidth = width;
  d.StoredHeight = d.SampledHeight = d.DisplayHeight = height;
  d.SampledXOffset = d.SampledYOffset = d.DisplayXOffset = d.DisplayYOffset = 0;
  d.FrameLayout = layout;
  d.VideoLineMap = std::move(lineMap);
  d.ImageAspectRatio = Rational{4, 3};
  d.Length = frames;
  d.SampleRate = rate;
  d.IsOMFI = true;
  d.ComponentWidth = 8;
  d.HorizontalSubsampling = 2;
  d.ColorSiting = 0;
  d.BlackReferenceLevel = 16;
  d.WhiteReferenceLevel = 235;
  d.ColorRange = 225;
  d.PaddingBits = 0;
  return d;
}

// The builder lives only for this call, which keeps the referenced spec alive throughout.
WrittenOmf writeOmf(const std::filesystem::path& path, const OmfFileSpec& fileSpec) {
  FileBuilder b(path, fileSpec);
  return b.build();
}

MediaSpec videoMedia(const VideoWrapOptions& o) {
  MediaSpec m;
  const bool ntsc = isNtscRate(o.rate);
  // An explicit lineMap wins; otherwise the default depends on whether the rate counts as NTSC.
  std::vector<int32_t> lineMap = o.lineMap.value_or(ntsc ? std::vector<int32_t>{21, 283} : std::vector<int32_t>{23, 336});
  m.name = "omfwrap";
  if (o.segmentSize) m.dataLayout.chunk = o.segmentSize;

  if (o.codec == "DV/C") {
    // A zero height selects a default by rate. Layout 1 is chosen for heights 240 or 288, 0
    // otherwise.
    int32_t h = o.height ? o.height : (ntsc ? 240 : 576);
    int16_t layout = o.layout.value_or(h == 240 || h == 288 ? 1 : 0);
    uint64_t frameSize = o.frameSize.value_or(ntsc ? 120000 : 144000);
    // Frames default to whole frames in the data. For example, 1,440,000 bytes at the 144000-byte
    // default gives 10, and leftover bytes are ignored.
    int64_t frames = o.frames.value_or(static_cast<int64_t>(o.data.size() / frameSize));
    // DV/C replaces the NTSC default line map, not the PAL one, unless lineMap was given.
    if (!o.lineMap) lineMap = ntsc ? std::vector<int32_t>{23, 285} : std::vector<int32_t>{23, 336};
    m.descriptor = CdciDescriptor::typical("DV/C", o.width, h, layout, o.rate, frames, lineMap);
    m.data = o.data;
  } else if (o.codec == "AUNC") {
    int32_t h = o.height ? o.height : (ntsc ? 486 : 576);
    int16_t layout = o.layout.value_or(0);
    // Layouts 1 and 3 store two fields per frame.
    int fields = (layout == 1 || layout == 3) ? 2 : 1;
    // Two bytes per pixel per field. For example, 720×486 gives 699,840 bytes; a zero width or
    // height is rejected rather than dividing by zero.
    uint64_t fieldBytes = uint64_t(2) * static_cast<uint64_t>(o.width) * static_cast<uint64_t>(h);
    if (fieldBytes == 0) throw std::invalid_argument("AUNC needs a width and height");
    uint64_t nFields = o.data.size() / fieldBytes;
    int64_t frames = o.frames.value_or(static_cast<int64_t>(nFields / fields));
    std::vector<DataSource> parts;
    static const uint8_t kFill[4] = {0xFF, 0xFF, 0xFF, 0xD9};
    // Copies at most frames × fields whole fields and never more than the data holds. Each field
    // is followed by auncFill bytes cycling through kFill, and ClientFillEnd records that count.
    for (uint64_t f = 0; f < uint64_t(frames) * fields && f < nFields; ++f) {
      parts.push_back(o.data.slice(f * fieldBytes, fieldBytes));
      if (o.auncFill > 0) {
        std::vector<uint8_t> fill;
        for (int32_t i = 0; i < o.auncFill; ++i) fill.push_back(kFill[i % 4]);
        parts.push_back(DataSource::bytes(fill));
      }
    }
    m.data = DataSource::concat(parts);
    m.descriptor = CdciDescriptor::typical("AUNC", o.width, h, layout, o.rate, frames, lineMap);
    m.descriptor.ClientFillStart = 0;
    m.descriptor.ClientFillEnd = o.auncFill;
    m.descriptor.DIDResolutionID = 151;
    m.descriptor.ImageAlignmentFactor = 1;
  } else if (o.codec == "JFIF") {
    // Fields come in pairs, one pair per frame.
    if (o.jpegFields.empty() || o.jpegFields.size() % 2 != 0)
      throw std::invalid_argument("JFIF needs an even, non-zero number of field files");
    std::vector<DataSource> parts;
    std::vector<uint64_t> index{0};
    for (size_t i = 0; i < o.jpegFields.size(); ++i) {
      parts.push_back(DataSource::file(o.jpegFields[i]));
      // The index gains one entry per pair, the running end offset. For example, field sizes 100,
      // 120, 110, 130 give {0, 220, 460}, so it has frames + 1 entries.
      if (i % 2 == 1) index.push_back(index.back() + parts[i - 1].size() + parts[i].size());
    }
    int32_t w = o.width, h = o.height;
    // With no height given, both width and height come from the first field file's SOF marker,
    // replacing any width passed in.
    if (h == 0) {
      auto [jw, jh] = jpegSize(parts[0].readAll());
      if (jh == 0) throw std::invalid_argument("no JPEG frame header in " + o.jpegFields[0].string());
      w = jw;
      h = jh;
    }
    int64_t frames = o.frames.value_or(static_cast<int64_t>(o.jpegFields.size() / 2));
    m.dataClass = DataClass::JPEG;
    m.data = DataSource::concat(parts);
    m.frameIndex = index;
    m.descriptor = CdciDescriptor::typical("JFIF", w, h, o.layout.value_or(1), o.rate, frames, lineMap);
    m.descriptor.descriptorClass = "JPED";
    m.descriptor.DIDResolutionID = 76;
    m.descriptor.DIDCompressMethod = "JFIF";
    m.descriptor.offsetToFrameIndexes = true;
    m.descriptor.FrameIndexByteOrder = o.byteOrder == Endian::Little ? 0x4949 : 0x4D4D;
  } else if (o.codec == "MPG2") {
    int32_t w = o.width, h = o.height;
    int16_t layout = o.layout.value_or(0);
    // With no height, size comes from the stream's sequence header.
    if (h == 0) {
      auto [mw, mh] = mpegSize(o.data);
      if (mh == 0) throw std::invalid_argument("no MPEG-2 sequence header in the first 64 KiB");
      w = mw;
      // Two-field media is described per field.
      h = layout == 1 ? mh / 2 : mh;
    }
    // Frame count precedence: explicit frames, then data size divided by frameSize, then a count
    // of picture start codes.
    int64_t frames = o.frames ? *o.frames
                     : o.frameSize ? static_cast<int64_t>(o.data.size() / *o.frameSize)
                                   : countPictures(o.data);
    m.data = o.data;
    m.descriptor = CdciDescriptor::typical("MPG2", w, h, layout, o.rate, frames, lineMap);
  } else {
    throw std::invalid_argument("unknown codec " + o.codec);
  }
  return m;
}

WrittenOmf writeVideoOmf(const std::filesystem::path& path, const VideoWrapOptions& o) {
  OmfFileSpec fileSpec;
  fileSpec.omf.revision = o.revision;
  fileSpec.omf.byteOrder = o.byteOrder;
  // Revision 1 always uses little-endian metadata, whatever byteOrder says; revision 2 follows
  // byteOrder.
  fileSpec.omf.container.metadataOrder = o.revision == OmfRevision::Rev1 ? Endian::Little : o.byteOrder;
  // The file holds exactly one media entry with default master-mob, media-data and other spec
  // settings.
  fileSpec.media.push_back(videoMedia(o));
  return writeOmf(path, fileSpec);
}

}  // namespace omfsrc::testing
