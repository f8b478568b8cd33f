#include "editor/EditorScale.h"

float boundedEditorScale (float asked)
{
    // Written so that a NaN, within no range, is refused.
    const auto ofADisplay = asked >= EditorScaleRules::smallest && asked <= EditorScaleRules::largest;
    return ofADisplay ? asked : 1.0f;
}
