#pragma once
// A DVD menu template: localized names, text styles and pages, kept in one INI file with its
// pictures, videos and fonts beside it; and the list of available templates.
#include "picture/bitmap32.h"
#include "project/menu_scene.h"
#include "project/type_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class TLocalized_name : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;

  std::string template_name, Description;
  int locale = 0;
  std::string locale_name, Thumbnail;
};

class Tlocalized_names : public Collection
{
public:
  using Collection::Collection;
  TLocalized_name* localized(int i) const { return ItemAs<TLocalized_name>(i); }
  TLocalized_name* Getbest_name(int desired_locale);
  int Build_File_List(std::vector<std::string>* files) const;
  void make_path_absolute(const std::string& load_path);
  void make_path_relative(const std::string& load_path);

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TLocalized_name>(this); }
};

// The largest page side (and item position or side) a template may give, in pixels.
inline constexpr int kMaxMenuPageSide = 4096;

class TMenu_Template : public CollectionItem
{
public:
  explicit TMenu_Template(Collection* c = nullptr);
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  // The page class; the menu builder's descendants answer their own.
  virtual std::unique_ptr<TMenu_Scene> PageClass(Collection* c) { return std::make_unique<TMenu_Scene>(c); }

  void Clear();
  bool LoadFromFile(bool OnlyForPreview);
  // Why the file cannot make a disc's menus, in the user's language; empty when it can. The
  // file is read whole: it must read to its end, name a template, hold the pages that play
  // the titles and lead to the chapter menu (the title menu and the main menu every disc
  // with menus shows), and the text styles and files its pages use must be there.
  static std::string WhyNoMenus(const std::string& file);
  bool SaveToFile();
  bool CopyTemplate(const std::string& dest);
  int Build_File_List(std::vector<std::string>* files) const;
  void Select_Locale();
  std::int64_t Estimate_duration(int nChapters, int nAudio, int nStt) const;
  std::int64_t Estimate_VMG_menus_duration(int nTitles) const;
  int getLocation_count(EMenuLocation loc) const { return pages.Getbutton_count(loc); }
  TPoint Getmax_video_bullet_size(EMenuLocation loc) const;
  int cust_count() const;
  bool has_main_menu() const;
  bool has_chapter_menu() const;
  bool has_audio_menu() const;
  bool Empty() const { return localized_names.Count() == 0 || pages.Count() == 0; }
  bool Fully_loaded() const { return localized_names.Count() > 0 && pages.Count() > 0; }
  std::string friendly_name() const;
  std::string thumbnail();
  int get_available_locales(std::vector<std::pair<std::string, TLocalized_name*>>* list) const;
  void make_path_absolute();
  void make_path_relative();

  Tlocalized_names localized_names{this};
  TTypeSettingList TypeSettings{TSU_VIDEO, this};
  TMenu_Scenes pages;
  bool First = false;

  std::string Path;
  std::string file_name;
  int locale = 0;
};

// How a menu template reports problems to the user (a message box in the program).
using TemplateMessage = std::function<void(const std::string&)>;
void SetTemplateMessageHandler(TemplateMessage handler);

// One picture of the template list's image list. The mask, when there is one, is black where
// the picture shows and white over the margins.
struct TThumbnailImage
{
  Bitmap32 image;
  Bitmap32 mask;
  bool HasMask() const { return !mask.Empty(); }
};

// The pictures shown beside the template names, one per template, at the template's index.
class TThumbnailList
{
public:
  TThumbnailList(int width, int height) : Width(width), Height(height) {}
  int Count() const { return int(images_.size()); }
  const TThumbnailImage& Image(int i) const { return images_.at(std::size_t(i)); }
  // An index beyond the end appends.
  void Insert(int index, TThumbnailImage image);
  void Clear() { images_.clear(); }

  const int Width, Height;

private:
  std::vector<TThumbnailImage> images_;
};

// The thumbnail of a template picture file for a list of width x height with the given
// margins: the picture scaled into the inset with a mask; white without a mask when the file
// cannot be decoded; the "NO PREVIEW" image when the file does not exist.
TThumbnailImage MakeTemplateThumbnail(const std::string& file, int width, int height, int margin_x,
                                      int margin_y);

class TMenu_Templates : public Collection
{
public:
  TMenu_Templates();
  // Cancels a running browse and waits for it; no browse event is raised afterwards.
  ~TMenu_Templates() override;
  TMenu_Template* Templates(int i) const { return ItemAs<TMenu_Template>(i); }
  int Getlocale() const { return locale_; }
  void Setlocale(int v);

  // Loads every "*.ini*" file of the folder and of its direct subfolders, for preview.
  int BrowseFolder(const std::string& path, int level);
  TMenu_Template* Load_Template(const std::string& file_name, bool OnlyForPreview);
  int get_templates_list(std::vector<std::pair<std::string, TMenu_Template*>>* list) const;
  // Empties the list and its thumbnails.
  void Clear();
  bool FindByFileName(const std::string& fn, TMenu_Template*& t) const;
  TMenu_Template* FindTemplate(const std::string& name) const;
  bool GetTemplate(const std::string& name, TMenu_Template* into, bool LoadInFull) const;
  int SaveToFolder(const std::string& path, bool CleanBefore) const;

  // Scans a folder on a thread of its own; a running scan is cancelled and awaited first.
  void AsyncBrowseForFolder(const std::string& path);
  bool Browsing() const { return browse_.joinable(); }
  // Waits for the running scan, if any, to end.
  void WaitBrowse();

  // 80 x 60: the height is three quarters of the width, rounded up to a multiple of 4.
  TThumbnailList Thumbnails{80, (80 * 3 / 4 + 3) / 4 * 4};
  int Margin_X = 2, Margin_Y = 2;
  int Max_level = 1;
  std::atomic<bool> Canceled{false};
  std::function<void(TMenu_Templates&)> OnBrowseStart;
  std::function<void(TMenu_Template&)> OnBrowseProgress;
  std::function<void(TMenu_Templates&)> OnBrowseFinished;
  // Runs work on the main thread and returns when it has run (the program's event loop);
  // without one, the work runs on the calling thread.
  std::function<void(const std::function<void()>&)> Synchronize;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TMenu_Template>(this); }

private:
  void RunOnMain(const std::function<void()>& work);
  void Build_Thumbnail(TMenu_Template& t);
  int locale_ = 0;
  std::thread browse_;
  std::atomic<std::thread::id> browse_id_{};
};

// Windows-style language identifier of the user's language, 0 when unknown.
int UserDefaultLocale();

} // namespace qv
