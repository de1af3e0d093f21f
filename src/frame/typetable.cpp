/*
 * Holds the table behind queries 5 to 7, nine slots zeroed.
 */
#include "giffilter/giffilter.h"

#include "frame/typetable.h"

namespace gf {

const TypeEntry kTypeTable[kTypeTableSlots] = {{kTypeIdGif, 4, "GIF"}};

} // namespace gf
