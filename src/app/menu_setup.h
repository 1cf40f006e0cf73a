#pragma once
// The project's DVD menus from its template: the disc-level and title-set customizations the
// template's pages ask for, the texts they start with, and the check that every text fits its
// place before a conversion.
#include "project/settings.h"

#include <functional>
#include <string>

namespace qv {

class TMenu_Template;
class TMenu_customizer;
class Tinput_titleset;
class Tinput_titlesets;

// The disc-level pages' customizations (language, title and introduction pages) merged into
// the project's, keeping what the user changed; the project's name becomes the title of the
// title and introduction pages unless the user replaced it.
void MergeProjectCustomizations(Tinput_titlesets& project);

// The disc's new name. The titles of the title and introduction pages the user never
// edited (they still show the old name) take it too.
void RenameDisc(Tinput_titlesets& project, const std::string& name);

// A title set dressed for the template: its chapter buttons, its entry of the title menu, the
// customizations of its own pages and their default texts.
void DressTitlesetMenus(Tinput_titleset& ts, const TMenu_Template& tmpl, TLumveroSettings& settings);

// The menu labels the user changed in the settings ("Play", "Menu", ...) on the template's
// fixed texts of their places; the texts a titleset customises take them in PresetSnaps.
// Labels left as they came keep the template's own texts, in the program's language.
void ApplyMenuLabels(TMenu_Template& tmpl, TLumveroSettings& settings);

// The default texts of a title set's menus (the settings' menu_defaults, restored when
// incomplete) into its text customizers.
void PresetSnaps(Tinput_titleset& ts, TLumveroSettings& settings);

// Texts that overflow their place, handled as the answer says (reduce, crop, ignore, fail;
// ask leaves them, as a question closed without an answer does). False when the conversion
// must not start.
bool FitMenuTexts(Tinput_titlesets& project, TMenuTextRedux answer);
// The same, asking ask (when set) for the answer MTR_ASK once a text overflows; first
// receives the first item that does not fit.
bool FitMenuTexts(Tinput_titlesets& project, TMenuTextRedux answer,
                  const std::function<TMenuTextRedux()>& ask, TMenu_customizer** first);

} // namespace qv
