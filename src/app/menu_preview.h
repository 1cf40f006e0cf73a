#pragma once
// One page of the project's DVD menu rendered as a still into a preview post box: the page a
// customizer belongs to, built as the conversion would build it.
#include <string>

namespace qv {

class IPreviewPostBox;
class TMenu_customizer;
class Tinput_titleset;
class Tinput_titlesets;

enum class TMenuPreviewOutcome
{
  Nothing,  // no page to show (no customizer and no titleset, or a titleset page without one)
  Rendered, // the still went into the box
  Failed,   // the page was asked for but could not be rendered
};

// Whether a titleset and a customizer remembered earlier still belong to the project (a
// titleset removed since takes its customizers with it).
bool MenuPageStillInProject(const Tinput_titlesets& project, const Tinput_titleset* titleset,
                            const TMenu_customizer* customizer);

// program_folder holds "thumb2.png", the picture of video thumbnails without a source.
TMenuPreviewOutcome RenderMenuPreview(Tinput_titlesets& project, Tinput_titleset* titleset,
                                      const TMenu_customizer* customizer, IPreviewPostBox* box,
                                      const std::string& program_folder);
// The disc's title menu as the template draws it, without a customisation of the user's;
// Nothing without a template.
TMenuPreviewOutcome RenderTitleMenuPreview(Tinput_titlesets& project, IPreviewPostBox* box,
                                           const std::string& program_folder);

} // namespace qv
