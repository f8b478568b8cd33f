#pragma once

/** The scales a host or desktop may draw the editor at: those real displays
    have, from half size (a host that shrinks its plug-ins) to four times (a
    dense screen at twice a desktop's usual scale). At four the largest editor
    is 8800 x 5600 device pixels.
*/
struct EditorScaleRules
{
    static constexpr float smallest = 0.5f, largest = 4.0f;
};

/** The scale the editor is drawn at when a host or desktop sets this one: the
    same within the rules; 1 for any other (too small or large for a display,
    zero, negative, infinite or not a number), which names no display and
    would make the editor ask its host for a size no window can have.
*/
float boundedEditorScale (float asked);
