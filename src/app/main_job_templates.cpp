// The main job's menu templates: the one the "menu=" switch or the settings choose, set on a
// project made from media, and the list of the templates folder.
#include "app/main_job_state.h"

#include "app/menu_control.h"
#include "app/menu_setup.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "project/dvd_project.h"
#include "project/menu_scene.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

namespace {

// Logs why the template the user named is refused, and answers the same line in the user's
// language for a window to show.
std::string LogRefusal(std::string_view fmt, FormatArgs args)
{
  LogAddFmt(LK_ERROR, fmt, args);
  return SafeFormat(LocalisedText(fmt), args);
}

} // namespace

bool TMainJob::SelectMenuTemplate(const std::string& value)
{
  if (value.empty()) return false;
  // Why only: what becomes of the run is the caller's to say.
  auto refused = [this](std::string line) {
    d_->menuRefusal = std::move(line);
    d_->menuChoice = Impl::MenuChoice::Refused;
    return false;
  };
  d_->menuRefusal.clear();
  std::error_code ec;
  TMenu_Template* t = nullptr;
  if (fs::exists(value, ec) && !fs::is_regular_file(value, ec))
    return refused(LogRefusal("Menu template \"%s\" cannot be read: it is not a file", {value}));
  if (fs::is_regular_file(value, ec)) {
    // The conversion reads the whole template: one that cannot make the menus is no choice.
    if (const std::string why = TMenu_Template::WhyNoMenus(value); !why.empty())
      return refused(LogRefusal("Menu template \"%s\" cannot be used: %s", {value, why}));
    t = d_->templates.Load_Template(value, true);
    if (!t) return refused(LogRefusal("Menu template \"%s\" cannot be read: it names no template", {value}));
  } else {
    const std::string folder = d_->TemplatesFolder();
    d_->LoadTemplateList();
    t = d_->templates.FindTemplate(value);
    if (!t) {
      std::string names;
      for (int i = 0; i < d_->templates.Count(); ++i)
        names += (names.empty() ? "\"" : ", \"") + d_->templates.Templates(i)->friendly_name() + "\"";
      return refused(LogRefusal("Menu template \"%s\" not found: neither a template file nor a template of "
                                "\"%s\". The templates there: %s",
                                {value, folder, names.empty() ? LocalisedText("none") : names}));
    }
    // An installed template the user named is held to what a file the user named is.
    if (const std::string why = TMenu_Template::WhyNoMenus(t->file_name); !why.empty())
      return refused(LogRefusal("Menu template \"%s\" cannot be used: %s", {value, why}));
  }
  d_->settings.Settings().menu_template_name = t->friendly_name();
  d_->menuChoice = Impl::MenuChoice::Switch;
  LogAddFmt(LK_INFO, "Menu template \"%s\" chosen (%s)", {t->friendly_name(), t->file_name});
  return true;
}

std::string TMainJob::MenuTemplateRefusal() const
{
  return d_->menuRefusal;
}

void TMainJob::ProcessMenuTemplate()
{
  TLumveroSettings& s = d_->settings.Settings();
  Tinput_titlesets& p = d_->project;
  // How the disc plays is the user's setting with a template or without one. A template the
  // switch named but that cannot be used is not replaced by another one.
  if (d_->menuChoice == Impl::MenuChoice::Refused) {
    qv::ProcessMenuTemplate(p, s, nullptr);
    return;
  }
  // An empty template name is the user's choice of a disc without menus.
  if (s.menu_template_name.empty()) {
    qv::ProcessMenuTemplate(p, s, nullptr);
    LogAdd(LK_INFO, "No menu template chosen: the DVD is made without menus");
    return;
  }
  d_->LoadTemplateList();
  switch (qv::ProcessMenuTemplate(p, s, &d_->templates)) {
  case TTemplateOutcome::None:
    return;
  case TTemplateOutcome::NotFound:
    LogAddFmt(LK_WARNING, "Menu template \"%s\" not found in \"%s\": the DVD is made without it",
              {s.menu_template_name, d_->TemplatesFolder()});
    return;
  case TTemplateOutcome::Unreadable:
    LogAddFmt(LK_ERROR, "Menu template \"%s\" has no readable menu page: the DVD is made without it",
              {s.menu_template_name});
    return;
  case TTemplateOutcome::Set:
    break;
  }
  for (int i = 0; i < p.Count(); ++i)
    DressTitlesetMenus(*p.Segment(i), p.menu_template, s);
  p.update_text_fit();
  LogAddFmt(LK_INFO, "Menu template \"%s\" set on the project (%d page(s))",
            {s.menu_template_name, p.menu_template.pages.Count()});
}

TMenu_Templates& TMainJob::TemplateList()
{
  return d_->templates;
}

TMenu_Templates& TMainJob::MenuTemplates()
{
  d_->LoadTemplateList();
  return d_->templates;
}

std::string TMainJob::TemplatesFolder() const
{
  return d_->TemplatesFolder();
}

void TMainJob::SetTemplateScanWait(std::function<void()> wait)
{
  d_->templateScanWait = std::move(wait);
}

} // namespace qv
