// The OMF toolkit API that omfsrc is written against.
//
// This is our own, read-only implementation of the toolkit calls the system
// makes, over real OMF Interchange files (revisions 1, IMA and 2).  System code
// reaches an OMF file only through the functions declared here.
//
// Conventions (the toolkit's own):
//  - every call returns a status, 0 for success and a distinct non-zero code per
//    failure kind (omfErr_t below), unless the declaration names another result;
//    results come through out-pointers;
//  - handles are opaque; list indexes are 1-based;
//  - (file, object, property) name the value a call works on;
//  - nothing here throws, and nothing reads outside the file or allocates from
//    an unchecked size: bad input gives a status.
#pragma once

#include <cstdint>

// ---- scalar types -----------------------------------------------------------

using omfErr_t = int32_t;
using omfBool = bool;
using omfInt16 = int16_t;
using omfInt32 = int32_t;
using omfUInt32 = uint32_t;
using omfInt64 = int64_t;
using omfLength_t = int64_t;    // byte counts and media lengths
using omfPosition_t = int64_t;  // offsets inside a value, and file positions
using omfProperty_t = int32_t;  // numeric property id (see OmfPropertyId)
using omfType_t = int32_t;      // numeric type id (see OmfTypeId)

// A class ID is four characters, not NUL-terminated.
using omfClassID_t = char[4];

struct omfUID_t {
  int32_t prefix;
  uint32_t major;
  uint32_t minor;
};

struct omfRational_t {
  int32_t numerator;
  int32_t denominator;
};

// omfsFileGetRev results.
enum omfFileRev_t : int32_t {
  kOmfRev1x = 0,
  kOmfRevIMA = 1,
  kOmfRev2x = 2,
};

// omfsReadLayoutType results (the stored values 0..3 map to 1..4).
enum omfFrameLayout_t : int32_t {
  kOmfNoLayout = 0,
  kOmfFullFrame = 1,
  kOmfSeparateFields = 2,
  kOmfOneField = 3,
  kOmfMixedFields = 4,
};

// omfiGetNumMobs kinds; the system only asks for kOmfAllMob.
enum omfMobKind_t : int32_t {
  kOmfCompMob = 0,
  kOmfMasterMob = 1,
  kOmfFileMob = 2,
  kOmfTapeMob = 3,
  kOmfFilmMob = 4,
  kOmfPrimaryMob = 5,
  kOmfAllMob = 6,
};

// OMReadProp swab flag: 0 never swaps, 1 swaps a 2/4/8-byte item when the
// object's byte order differs from the host's and the type is swappable.
enum omfSwabCheck_t : int32_t {
  kOmfNeverSwab = 0,
  kOmfSwabIfNeeded = 1,
};

// ---- opaque handles ---------------------------------------------------------

struct omfSessionRec;
struct omfFileRec;
struct omfObjectRec;
struct omfIteratorRec;

using omfSessionHdl_t = omfSessionRec*;
using omfHdl_t = omfFileRec*;
using omfObject_t = omfObjectRec*;  // valid while its file is open
using omfMobObj_t = omfObject_t;
using omfDDefObj_t = omfObject_t;   // a datakind
using omfIterHdl_t = omfIteratorRec*;

struct omfSearchCrit_t;  // mob search criteria; the system always passes null

// ---- statuses ---------------------------------------------------------------

enum OmfStatus : omfErr_t {
  OM_ERR_NONE = 0,
  OM_ERR_NULL_PARAM = 1,        // a required argument was null
  OM_ERR_BAD_SESSION = 2,       // session not begun or already ended
  OM_ERR_BAD_FHDL = 3,          // file handle not open
  OM_ERR_FILE_OPEN = 4,         // the file could not be opened or read
  OM_ERR_NOT_OMF = 5,           // no container label at the end of the file
  OM_ERR_BAD_TOC = 6,           // TOC damaged: bad code, offsets or lengths outside the file
  OM_ERR_BAD_HEAD = 7,          // no head object or no usable version
  OM_ERR_BAD_OBJECT = 8,        // object handle does not name an object of this file
  OM_ERR_PROP_NOT_PRESENT = 9,  // the object has no such property
  OM_ERR_BAD_TYPE = 10,         // the property is stored under an unexpected type
  OM_ERR_BAD_INDEX = 11,        // list index out of range
  OM_ERR_BAD_REFERENCE = 12,    // reference to an object the file does not hold
  OM_ERR_END_OF_DATA = 13,      // read past the end of a value (partial bytes delivered)
  OM_ERR_NO_MORE_OBJECTS = 14,  // iterator exhausted
  OM_ERR_BAD_PROP_ID = 15,      // property id unknown in this file's revision
  OM_ERR_NOT_A_MOB = 16,
  OM_ERR_NO_DESCRIPTOR = 17,    // mob has no media descriptor
  OM_ERR_BAD_DATAKIND = 18,     // datakind name unknown
  OM_ERR_SMALL_BUFFER = 19,     // caller's buffer too small (what fits is delivered)
  OM_ERR_BAD_VALUE = 20,        // stored value has the wrong size or is malformed
  OM_ERR_TOO_LARGE = 21,        // a size from the file exceeds what can be handled
  OM_ERR_CYCLE = 22,            // a reference chain loops
  OM_ERR_NO_MEMORY = 23,
  OM_ERR_BAD_ITERATOR = 24,
};

// ---- numeric ids ------------------------------------------------------------
// Property ids used by the system.  Each maps to a stored name per revision
// (for instance 41 is OMFI:Version in revision 1 and OMFI:HEAD:Version in 2).
enum OmfPropertyId : omfProperty_t {
  OMObjID = 1,
  OMByteOrder = 3,
  OMCLSDClassID = 20,
  OMCLSDParentClass = 21,
  OMCLSDClass = 22,
  OMVersion = 41,
  OMClassDictionary = 43,
  OMSourceMobs = 44,
  OMCompositionMobs = 45,
  OMMediaData = 46,
  OMMDESLocator = 60,
  OMMDFLSampleRate = 63,
  OMMDFLLength = 64,
  OMMOBJMobID = 66,
  OMMOBJSlots = 72,
  OMOOBJObjClass = 155,
  OMHEADDefinitionObjects = 156,
  OMHEADMobs = 157,
  OMMDATMobID = 162,
  OMSMOBMediaDescription = 177,
  OMDIDDCompression = 182,
  OMDIDDStoredHeight = 183,
  OMDIDDStoredWidth = 184,
  OMDIDDSampledHeight = 185,
  OMDIDDSampledWidth = 186,
  OMDIDDSampledXOffset = 187,
  OMDIDDSampledYOffset = 188,
  OMDIDDDisplayHeight = 189,
  OMDIDDDisplayWidth = 190,
  OMDIDDDisplayXOffset = 191,
  OMDIDDDisplayYOffset = 192,
  OMDIDDFrameLayout = 193,
  OMDIDDAlphaTransparency = 194,
  OMDIDDVideoLineMap = 195,
  OMDIDDImageAspectRatio = 196,
  OMHEADClassDictionary = 203,
  OMHEADMediaData = 204,
  OMIDATImageData = 206,
  OMDIDDFieldAlignment = 209,
  OMLASTPROP = 246,  // dynamic ids are handed out from 247 up
};

// Type ids used by the system (full list: the container reader's type table).
enum OmfTypeId : omfType_t {
  OMNoType = 0,
  OMBoolean = 2,
  OMExactEditRate = 6,
  OMInt32 = 9,
  OMInt16 = 15,
  OMString = 16,
  OMUID = 19,
  OMUInt32 = 21,
  OMVarLenBytes = 24,
  OMVersionType = 25,
  OMDataValue = 36,
  OMRational = 43,
  OMLayoutType = 45,
  OMPosition32Array = 46,
  OMInt32Array = 49,
  OMInt64 = 50,
  OMPosition64Array = 52,
};

// ---- session and file -------------------------------------------------------

omfErr_t omfsBeginSession(const void* productIdentification, omfSessionHdl_t* session);
omfErr_t omfmInit(omfSessionHdl_t session);
omfErr_t omfsEndSession(omfSessionHdl_t session);
// Opens read-only; the file is never written.
omfErr_t omfsOpenFile(const char* path, omfSessionHdl_t session, omfHdl_t* file);
omfErr_t omfsCloseFile(omfHdl_t file);
omfErr_t omfsFileGetRev(omfHdl_t file, omfFileRev_t* revision);
// Registers "OMFI:<classId>:<name>"; a known name returns its existing id,
// a new one the next free id from OMLASTPROP + 1 up.
omfErr_t omfsRegisterDynamicProp(omfSessionHdl_t session, int32_t revisionSet, const char* name,
                                 const char* classId, omfType_t type, int32_t option,
                                 omfProperty_t* property);
// Static text; never null.
const char* omfsGetErrorString(omfErr_t status);

// ---- lists ------------------------------------------------------------------

omfErr_t omfsGetHeadObject(omfHdl_t file, omfObject_t* head);
// Counts, derived from the value's byte length; 0 when absent or unreadable.
omfInt32 omfsLengthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property);
omfInt32 omfsLengthObjIndex(omfHdl_t file, omfObject_t object, omfProperty_t property);
omfErr_t omfsGetNthObjRefArray(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfObject_t* element, omfInt32 index);
omfErr_t omfsGetNthObjIndex(omfHdl_t file, omfObject_t object, omfProperty_t property,
                            omfInt32 index, omfUID_t* mobId, omfObject_t* element);
omfErr_t omfsReadUID(omfHdl_t file, omfObject_t object, omfProperty_t property, omfUID_t* uid);
// The object a single object reference (omfi:ObjRef) names.
omfErr_t omfsReadObjRef(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfObject_t* referenced);

// ---- walking ----------------------------------------------------------------

omfErr_t omfiIteratorAlloc(omfHdl_t file, omfIterHdl_t* iterator);
omfErr_t omfiIteratorDispose(omfHdl_t file, omfIterHdl_t iterator);
// Every object in ascending id order, the head (object 1) and the container's
// own descriptor objects left out.  OM_ERR_NO_MORE_OBJECTS at the end.
omfErr_t omfiGetNextObject(omfIterHdl_t iterator, omfObject_t* object);
// The object's OMFI: properties in stored order.  OM_ERR_NO_MORE_OBJECTS at the end.
omfErr_t omfiGetNextProperty(omfIterHdl_t iterator, omfObject_t object, omfProperty_t* property,
                             omfType_t* type);
// NUL-terminated, truncated to size - 1 characters.
omfErr_t omfiGetPropertyName(omfHdl_t file, omfProperty_t property, omfInt32 size, char* name);
omfErr_t omfiGetNumMobs(omfHdl_t file, omfMobKind_t kind, omfInt32* count);
omfErr_t omfiGetNextMob(omfIterHdl_t iterator, const omfSearchCrit_t* criteria, omfMobObj_t* mob);
omfBool omfiIsACompositionMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status);
omfBool omfiIsAMasterMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status);
omfBool omfiIsAFileMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status);
omfBool omfiIsATapeMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status);
omfBool omfiIsAFilmMob(omfHdl_t file, omfMobObj_t mob, omfErr_t* status);
omfErr_t omfiMobGetNumSlots(omfHdl_t file, omfObject_t mob, omfInt32* count);
omfErr_t omfiMobGetMobID(omfHdl_t file, omfMobObj_t mob, omfUID_t* mobId);
omfErr_t omfmMobGetMediaDescription(omfHdl_t file, omfMobObj_t mob, omfObject_t* descriptor);
// Locators of the mob's descriptor, one per call; OM_ERR_NO_MORE_OBJECTS at the end.
omfErr_t omfmMobGetNextLocator(omfIterHdl_t iterator, omfMobObj_t mob, omfObject_t* locator);
// path: NUL-terminated, truncated to pathSize - 1 characters ("" when the locator has none).
omfErr_t omfmLocatorGetInfo(omfHdl_t file, omfObject_t locator, omfClassID_t type,
                            omfInt32 pathSize, char* path);

// ---- classes ----------------------------------------------------------------

omfErr_t omfsReadClassID(omfHdl_t file, omfObject_t object, omfProperty_t property,
                         omfClassID_t classId);
// True when the object's class is `classId` or derives from it.
omfBool omfsIsTypeOf(omfHdl_t file, omfObject_t object, const omfClassID_t classId,
                     omfErr_t* status);
omfErr_t omfsClassFindSuperClass(omfHdl_t file, const omfClassID_t classId,
                                 omfClassID_t superClass, omfBool* found);
omfBool omfiDatakindLookup(omfHdl_t file, const char* name, omfDDefObj_t* datakind,
                           omfErr_t* status);

// ---- typed reads ------------------------------------------------------------

omfErr_t omfsReadInt32(omfHdl_t file, omfObject_t object, omfProperty_t property, omfInt32* value);
omfErr_t omfsReadUInt32(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfUInt32* value);
// A 16-bit integer (omfi:Short, omfi:UInt16 and the like), unsigned.
omfErr_t omfsReadUInt16(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        uint16_t* value);
// omfi:Boolean: one byte, non-zero is true.
omfErr_t omfsReadBoolean(omfHdl_t file, omfObject_t object, omfProperty_t property,
                         omfBool* value);
omfErr_t omfsReadRational(omfHdl_t file, omfObject_t object, omfProperty_t property,
                          omfRational_t* value);
omfErr_t omfsReadExactEditRate(omfHdl_t file, omfObject_t object, omfProperty_t property,
                               omfRational_t* value);
omfErr_t omfsReadLength(omfHdl_t file, omfObject_t object, omfProperty_t property,
                        omfLength_t* value);
omfErr_t omfsReadLayoutType(omfHdl_t file, omfObject_t object, omfProperty_t property,
                            omfFrameLayout_t* value);
// Length without terminator; 0 when absent.
omfInt32 omfsLengthString(omfHdl_t file, omfObject_t object, omfProperty_t property);
// Copies at most size - 1 characters and terminates.
omfErr_t omfsReadString(omfHdl_t file, omfObject_t object, omfProperty_t property, char* buffer,
                        omfInt32 size);

// ---- raw reads --------------------------------------------------------------

// Reads `size` bytes at logical `offset` of the value.  Past the end: the bytes
// that exist are delivered and OM_ERR_END_OF_DATA is returned.
omfErr_t OMReadProp(omfHdl_t file, omfObject_t object, omfProperty_t property,
                    omfPosition_t offset, omfSwabCheck_t swab, omfType_t type, omfInt32 size,
                    void* buffer);
// File position of the byte at `offset` of the value (non-immediate values only).
omfErr_t OMGetPropertyFileOffset(omfHdl_t file, omfObject_t object, omfProperty_t property,
                                 omfPosition_t offset, omfType_t type, omfPosition_t* position);
omfErr_t omfsReadDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property,
                           omfDDefObj_t datakind, void* buffer, omfPosition_t offset,
                           omfUInt32 size, omfUInt32* bytesRead);
omfErr_t omfsReadVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property,
                             omfPosition_t offset, omfInt32 size, void* buffer,
                             omfInt32* bytesRead);
omfLength_t omfsLengthDataValue(omfHdl_t file, omfObject_t object, omfProperty_t property);
omfLength_t omfsLengthVarLenBytes(omfHdl_t file, omfObject_t object, omfProperty_t property);
