/*
 * Defines the type table, whose one filled entry is GIF.
 */
#include "giffilter/giffilter.h"

#include "gif/typetable.h"

namespace gf {

// Any slots after the first are zero-initialised.
const TypeEntry kTypeTable[kTypeTableSlots] = {{kTypeIdGif, 4, "GIF"}};

} // namespace gf
