// The settings dialog on the offscreen platform: OK stores and saves what the controls show and
// a reopened dialog shows it again; Cancel leaves the settings and the store as they were, Reset
// included; a language change while it is open replaces none of the user's texts;
// the burning page's writer and speed rules, the audio level box, the minute:second spins and
// the missing working folder question.
#include "burn/burning_engine.h"
#include "burn/fake_backend_support.h"
#include "foundation/log.h"
#include "offscreen_app_support.h"
#include "project/registry_storage.h"
#include "project/settings.h"
#include "ui/settings_dialog.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace qv {
namespace {

QApplication& App()
{
  return test::OffscreenApp();
}

// Runs the dialog against settings kept in an in-memory store. The hooks answer its questions and
// record its calls, so no second window has to be handled. The order of the members matters:
// settings is built over keys, and dlg, declared after both, is destroyed before them.
struct Harness
{
  MemoryKeyValueStore keys;
  TLumveroSettings settings{"/nonexistent", keys};
  QTemporaryDir folder;
  int saves = 0;
  QStringList themes_applied;
  QStringList folder_questions;
  // The hook reads this through the harness at the moment of the question, so a test can change
  // the answer while the dialog is open.
  bool create_folder_answer = true;
  std::unique_ptr<TFrm_Options> dlg;
  // Borrowed, and null for a dialog without a burning engine. A test that sets it must keep its
  // engine alive for every Run.
  TBurningEngine* engine = nullptr;
  std::vector<std::string> played;
  QString chosen_sound;

  Harness()
  {
    App();
    // The temporary folder exists, so pressing OK raises no working folder question unless a test
    // names another folder.
    settings.SetGen_Workingfolder(folder.path().toStdString());
    TSettingsDialogHooks h;
    h.themes = [] { return QStringList{"Default", "Dark", "Light"}; };
    h.apply_theme = [this](const QString& t) { themes_applied << t; };
    h.confirm_create_folder = [this](const QString& f) {
      folder_questions << f;
      return create_folder_answer;
    };
    h.confirm_reset = [] { return true; };
    // Counts only the saves the dialog asks for; a test that calls settings.Save() itself does not
    // change the number.
    h.save = [this](TLumveroSettings& s) {
      ++saves;
      s.Save();
    };
    h.play_sound = [this](const std::string& f) { played.push_back(f); };
    h.choose_sound = [this](const QString&, const QString&) { return chosen_sound; };
    dlg = std::make_unique<TFrm_Options>(std::move(h));
  }

  // Fails without stopping the test and returns the null, so the name and the widget type have to
  // match the dialog's.
  template <class W> W* Get(const char* name) const
  {
    W* w = dlg->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* button) const { QTest::mouseClick(Get<QPushButton>(button), Qt::LeftButton); }

  // Runs the dialog: act sees it open, then the button closes it (none: act closes it).
  bool Run(int page, const std::function<void()>& act, const char* button)
  {
    bool acted = false;
    // Queued before Execute, the timer fires inside the dialog's modal loop. Capturing by
    // reference holds because Execute does not return until the dialog is closed.
    QTimer::singleShot(0, dlg.get(), [&] {
      act();
      acted = true;
      // If act has already closed the dialog, the button is not pressed.
      if (button && dlg->isVisible()) Click(button);
    });
    QTimer guard; // a dialog left open by a failing check does not hang the test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, dlg.get(), &QDialog::reject);
    // After 20 seconds the dialog is rejected and Execute returns false, which fails a test that
    // expects OK.
    guard.start(20000);
    const bool ok = dlg->Execute(settings, engine, nullptr, page);
    EXPECT_TRUE(acted);
    return ok;
  }

  // The settings as the store holds them.
  std::unique_ptr<TLumveroSettings> Stored()
  {
    // A second settings object over the same keys sees only what was really saved, not values that
    // merely changed in memory.
    auto s = std::make_unique<TLumveroSettings>("/nonexistent", keys);
    s->Load();
    return s;
  }
};

TEST(SettingsDialog, OkStoresTheControlsAndAReopenedDialogShowsThem)
{
  Harness h;
  const auto entries = AvailableScalerEntries();
  // The entry is looked up among the scalers available at run time, and the expected scaler is
  // read back from that same entry. The check therefore holds whichever entry the lookup gives.
  const int scaler_entry = ScalerEntry(entries, SCALER_SWS_BICUBIC);
  const EScaler chosen_scaler = ScalerOfEntry(entries, scaler_entry);
  const int german = LanguageEntry(LanguageEntries(), "de");
  // A negative entry means the language is not in the list, and the index is used to choose it
  // below.
  ASSERT_GE(german, 0);

  const bool ok = h.Run(
      SP_GENERAL,
      [&] {
        h.Get<QCheckBox>("Auth_Loop_Playback")->setChecked(true);
        h.Get<QComboBox>("TvFmt_video_standard")->setCurrentIndex(2);
        // The spin counts seconds while the settings hold milliseconds: 600 is stored as 600000
        // and shown as "10:00" on reopening.
        h.Get<QSpinBox>("sp_chap_duration")->setValue(600);
        // The number is taken out of the free text: "Custom (3000)" is stored as 3000, and the
        // reopened dialog shows it as "3000 MB".
        h.Get<QComboBox>("cb_target_size")->setEditText("Custom (3000)");
        h.Get<QComboBox>("cb_aud_compress")->setCurrentIndex(1);
        h.Get<QLineEdit>("Chap_name_format")->setText("Kapitel <c>");
        h.Get<QComboBox>("cb_stt_language")->setCurrentIndex(german);
        h.Get<QComboBox>("cb_scaler")->setCurrentIndex(scaler_entry);
        h.Get<QComboBox>("dvd_speed_list")->setCurrentIndex(8);
        h.Get<QComboBox>("padding_method")->setCurrentIndex(4);
        h.Get<QComboBox>("cb_enc_quality")->setCurrentIndex(3);
        h.Get<QComboBox>("cb_deinterleave_method")->setCurrentIndex(2);
        h.Get<QComboBox>("cb_text_reduction")->setCurrentIndex(4);
        h.Get<QComboBox>("cb_DvdRes")->setCurrentIndex(2);
        h.Get<QComboBox>("cb_conv_priority")->setCurrentIndex(1);
        h.Get<QListWidget>("Gen_Theme")->setCurrentRow(2);
        // The box starts out checked, so one click switches the sound events off. That is why
        // their edits and play buttons are disabled in the second run.
        h.Get<QCheckBox>("ckPlaySoundEvents")->click();
      },
      "BtOk");
  ASSERT_TRUE(ok);
  EXPECT_EQ(h.saves, 1);
  const auto stored = h.Stored();
  // The same checks run on the live settings and on the ones loaded from the store, so a value
  // that was applied but not saved fails too.
  for (TLumveroSettings* s : {&h.settings, stored.get()}) {
    EXPECT_TRUE(s->Auth_Loop_Playback);
    EXPECT_EQ(s->TvFmt_Video_Standard, vs_forcentsc);
    EXPECT_EQ(s->Chap_Duration_Ms(), 600000);
    EXPECT_EQ(s->Enc_target_size, 3000);
    EXPECT_EQ(s->Aud_boost(), 45);
    EXPECT_EQ(s->Chap_name_format, "Kapitel <c>");
    EXPECT_EQ(s->Stt_default_language, "de");
    EXPECT_EQ(s->img_processing.scaler, chosen_scaler);
    EXPECT_EQ(s->Burn_Speed, "4x");
    EXPECT_EQ(s->img_processing.padding_method, IPM_USER);
    EXPECT_EQ(s->Enc_video_preset, VEP_LONG_PROJECT);
    EXPECT_EQ(s->img_processing.deinterleave_method, IDM_FFMPEG);
    EXPECT_EQ(s->menu_text_reduction(), MTR_FAIL);
    EXPECT_EQ(s->img_output_resolution, ORM_HALF_D1);
    EXPECT_EQ(s->Enc_Conversion_priority, tpLowest);
    EXPECT_EQ(s->Gen_Theme, "Light");
    EXPECT_FALSE(s->Vp_PlaySoundEvents);
  }

  // The dialog opens on another page this time, yet controls of several pages are checked: opening
  // fills them all, not just the visible page.
  const bool again = h.Run(
      SP_CHAPTERS,
      [&] {
        EXPECT_EQ(h.Get<QTabWidget>("PgCtrl_settings")->currentWidget()->objectName(), "Pg_Chapters");
        EXPECT_TRUE(h.Get<QCheckBox>("Auth_Loop_Playback")->isChecked());
        EXPECT_EQ(h.Get<QComboBox>("TvFmt_video_standard")->currentIndex(), 2);
        EXPECT_EQ(h.Get<QSpinBox>("sp_chap_duration")->text(), "10:00");
        EXPECT_EQ(h.Get<QComboBox>("cb_target_size")->currentText(), "3000 MB");
        EXPECT_EQ(h.Get<QComboBox>("cb_aud_compress")->currentIndex(), 1);
        EXPECT_EQ(h.Get<QComboBox>("cb_stt_language")->currentIndex(), german);
        EXPECT_EQ(h.Get<QComboBox>("dvd_speed_list")->currentText(), "4x");
        EXPECT_EQ(h.Get<QListWidget>("Gen_Theme")->currentItem()->text(), "Light");
        EXPECT_FALSE(h.Get<QLineEdit>("Vp_OnQuestion")->isEnabled());
        EXPECT_FALSE(h.Get<QPushButton>("Bt_Play_OnQuestion")->isEnabled());
      },
      "BtCancel");
  EXPECT_FALSE(again);
  // Still the one save from the first run: Cancel saves nothing.
  EXPECT_EQ(h.saves, 1);
}

TEST(SettingsDialog, CancelAfterResetLeavesTheSettingsAndTheStoreAsTheyWere)
{
  Harness h;
  h.settings.Auth_Loop_Playback = true;
  h.settings.Chap_name_format = "Kapitel <c>";
  h.settings.Gen_Theme = "Dark";
  h.settings.Enc_target_size = 8100;
  h.settings.img_processing.scaler = SCALER_QEL_LANCZOS;
  // Saving first makes the settings and the store agree, so Changed() can show afterwards whether
  // the dialog touched anything.
  h.settings.Save();

  const bool ok = h.Run(
      SP_GENERAL,
      [&] {
        // The harness confirms the reset question. From here the defaults are in the controls
        // only, until OK carries them into the settings.
        h.Click("BtReset");
        // The controls show the defaults...
        EXPECT_FALSE(h.Get<QCheckBox>("Auth_Loop_Playback")->isChecked());
        EXPECT_EQ(h.Get<QLineEdit>("Chap_name_format")->text(), "Chapter #<c>");
        // Entry 0 goes with the default size, the 4300 that is stored once the reset is confirmed
        // below.
        EXPECT_EQ(h.Get<QComboBox>("cb_target_size")->currentIndex(), 0);
        EXPECT_EQ(h.Get<QListWidget>("Gen_Theme")->currentItem()->text(), "Default");
        // ...and the program's settings are still the user's.
        EXPECT_TRUE(h.settings.Auth_Loop_Playback);
      },
      "BtCancel");
  EXPECT_FALSE(ok);
  EXPECT_EQ(h.saves, 0);
  EXPECT_FALSE(h.settings.Changed());
  EXPECT_TRUE(h.settings.Auth_Loop_Playback);
  EXPECT_EQ(h.settings.Chap_name_format, "Kapitel <c>");
  EXPECT_EQ(h.settings.Enc_target_size, 8100);
  EXPECT_EQ(h.settings.img_processing.scaler, SCALER_QEL_LANCZOS);
  // The reset's theme was a preview: the stored one is back.
  EXPECT_EQ(h.themes_applied, (QStringList{"Default", "Dark"}));

  // The next save, for whatever reason, writes the user's values.
  h.settings.Save();
  auto stored = h.Stored();
  EXPECT_TRUE(stored->Auth_Loop_Playback);
  EXPECT_EQ(stored->Chap_name_format, "Kapitel <c>");
  EXPECT_EQ(stored->Gen_Theme, "Dark");

  // Reset confirmed with OK is what stores the defaults.
  ASSERT_TRUE(h.Run(
      SP_GENERAL, [&] { h.Click("BtReset"); }, "BtOk"));
  EXPECT_FALSE(h.Stored()->Auth_Loop_Playback);
  EXPECT_EQ(h.Stored()->Enc_target_size, 4300);
  EXPECT_EQ(h.settings.Gen_Theme, "Default");
}

TEST(SettingsDialog, ALanguageChangeWhileOpenKeepsTheUsersTexts)
{
  Harness h;
  h.settings.Chap_name_format = "Kapitel <c>";
  h.settings.Gen_Default_Project_Name = "Urlaub";
  // Translates the default texts of both edits. If a language change filled the edits with
  // defaults again, "Chapitre #<c>" or "Mon DVD" would show up in place of the user's texts.
  SetTextTranslator([](std::string_view t) -> std::string {
    if (t == "Chapter #<c>") return "Chapitre #<c>";
    if (t == "My DVD") return "Mon DVD";
    return std::string(t);
  });
  auto change = [&] {
    // Without the program's languages, English alone is offered, and chosen.
    QListWidget* list = h.Get<QListWidget>("LocaleListBox");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentRow(), 0);
    // Called directly, as for a language change while the dialog is open.
    h.dlg->Update_Translation(h.settings);
    EXPECT_EQ(h.Get<QLineEdit>("Chap_name_format")->text(), "Kapitel <c>");
    EXPECT_EQ(h.Get<QLineEdit>("Gen_Default_Project_Name")->text(), "Urlaub");
  };
  // The same steps run once with Cancel and once with OK, so the texts have to survive both in the
  // edits and in what OK stores.
  EXPECT_FALSE(h.Run(SP_LANGUAGE, change, "BtCancel"));
  EXPECT_TRUE(h.Run(SP_LANGUAGE, change, "BtOk"));
  EXPECT_EQ(h.settings.Chap_name_format, "Kapitel <c>");
  EXPECT_EQ(h.settings.Gen_Default_Project_Name, "Urlaub");
  // The translator is global to the program, so it is removed before other tests run. A failed
  // ASSERT in the lambda leaves only the lambda, and this line is still reached.
  SetTextTranslator({});
}

TEST(SettingsDialog, BurningPageFollowsTheWriterAndSpeedRules)
{
  Harness h;
  h.settings.Burn_Speed = "x8"; // the caption "8x" written the other way round
  // This value goes with the image destination, so the dialog opens with that entry chosen.
  h.settings.Burn_Writer = '@';
  // The option is set by name through the property table, and read back further down through its
  // accessor.
  FindProp(h.settings.Props(), "Burn_Add_Iso_Destination")->set(h.settings, PropValue(std::int64_t(1)));
  const bool ok = h.Run(
      SP_BURNING,
      [&] {
        EXPECT_EQ(h.Get<QTabWidget>("PgCtrl_settings")->currentWidget()->objectName(), "PG_Burning");
        QComboBox* writers = h.Get<QComboBox>("dvd_writers_list");
        QComboBox* speeds = h.Get<QComboBox>("dvd_speed_list");
        EXPECT_EQ(speeds->currentText(), "8x");
        ASSERT_EQ(writers->count(), 1); // no burning engine: the image destination alone
        EXPECT_FALSE(writers->isEnabled());
        EXPECT_EQ(writers->currentIndex(), 0);
        // Writing an image file has no burning speed, so the speed list is hidden while that entry
        // is chosen. The tooltip names the working folder instead.
        EXPECT_TRUE(speeds->isHidden());
        EXPECT_TRUE(writers->toolTip().contains(h.folder.path())) << writers->toolTip().toStdString();
        // Without the image destination nothing is left to choose.
        h.Get<QCheckBox>("Burn_Add_Iso_Destination")->click();
        EXPECT_EQ(writers->count(), 0);
        EXPECT_FALSE(h.Get<QCheckBox>("Burn_Add_Iso_Destination")->isChecked());
      },
      "BtOk");
  ASSERT_TRUE(ok);
  // The list matched "x8" to its entry "8x", but the user did not touch it, so OK leaves the
  // stored spelling alone.
  EXPECT_EQ(h.settings.Burn_Speed, "x8");
  // The writer stood for the image destination. With that option switched off the choice is gone,
  // and OK stores 0, unlike a drive letter, which is kept when its drive cannot be found.
  EXPECT_EQ(h.settings.Burn_Writer, 0);
  EXPECT_FALSE(h.settings.Burn_Add_Iso_Destination());
}

TEST(SettingsDialog, WriterListHoldsTheEnginesDrivesAfterTheImageDestination)
{
  Harness h;
  auto state = std::make_shared<test::FakeBurnState>(); // drives D and E
  // The last argument runs each function it is given at once on the calling thread, so the
  // engine's callbacks need no event loop.
  TBurningEngine engine(std::make_unique<test::FakeBurnBackend>(state), std::string(),
                        [](std::function<void()> f) { f(); });
  h.engine = &engine;
  // The letter is matched without regard to case: with the image destination at 0 and D at 1, a
  // stored 'e' selects entry 2.
  h.settings.Burn_Writer = 'e';
  FindProp(h.settings.Props(), "Burn_Add_Iso_Destination")->set(h.settings, PropValue(std::int64_t(1)));
  ASSERT_TRUE(h.Run(
      SP_BURNING,
      [&] {
        QComboBox* writers = h.Get<QComboBox>("dvd_writers_list");
        QComboBox* speeds = h.Get<QComboBox>("dvd_speed_list");
        ASSERT_EQ(writers->count(), 3);
        EXPECT_TRUE(writers->isEnabled());
        EXPECT_EQ(writers->currentIndex(), 2);
        EXPECT_FALSE(speeds->isHidden());
        EXPECT_TRUE(writers->toolTip().isEmpty());
        // Entry 0 hides the speeds and puts the folder in the tooltip; going on to entry 1, drive
        // D, brings the speeds back.
        writers->setCurrentIndex(0); // the image file: no speed to choose
        EXPECT_TRUE(speeds->isHidden());
        EXPECT_TRUE(writers->toolTip().contains(h.folder.path()));
        writers->setCurrentIndex(1);
        EXPECT_FALSE(speeds->isHidden());
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Burn_Writer, 'D');

  // A writer that is none of this computer's drives (one unplugged) is named, not replaced:
  // OK keeps it, and choosing a drive stores that drive.
  h.settings.Burn_Writer = 'Z';
  // Used by both runs below: first to show that OK alone keeps the unknown writer, then as the
  // starting point for choosing a drive.
  auto named = [&] {
    EXPECT_EQ(h.Get<QComboBox>("dvd_writers_list")->currentIndex(), -1);
    QLabel* note = h.Get<QLabel>("Lb_writer_note");
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "The stored writer \"Z\" is none of this computer's drives: it is kept unless you "
                            "choose one.");
  };
  ASSERT_TRUE(h.Run(SP_BURNING, named, "BtOk"));
  EXPECT_EQ(h.settings.Burn_Writer, 'Z');
  ASSERT_TRUE(h.Run(
      SP_BURNING,
      [&] {
        named();
        // The image destination is still switched on from before, so entry 2 is drive E again.
        // Choosing it hides the note at once, before OK.
        h.Get<QComboBox>("dvd_writers_list")->setCurrentIndex(2);
        EXPECT_TRUE(h.Get<QLabel>("Lb_writer_note")->isHidden());
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Burn_Writer, 'E');
}

// A stored speed that is none of the list's is shown as it is stored, with a note beside the
// list, and kept until the user chooses one of the list.
TEST(SettingsDialog, AStoredSpeedOutsideTheListIsNamedAndKeptUntilTheUserChooses)
{
  Harness h;
  auto state = std::make_shared<test::FakeBurnState>(); // drives D and E
  TBurningEngine engine(std::make_unique<test::FakeBurnBackend>(state), std::string(),
                        [](std::function<void()> f) { f(); });
  h.engine = &engine;
  // A real drive is chosen because the image destination would hide the speed list.
  h.settings.Burn_Writer = 'D';
  h.settings.Burn_Speed = "fast";
  const QString note = "The stored speed \"fast\" is none of this list: it is kept unless you choose one.";
  // With no entry selected, the box shows its placeholder, and that is where the stored text
  // appears. The index of -1 also lets OK tell an untouched list from a chosen speed.
  auto shown = [&] {
    QComboBox* speeds = h.Get<QComboBox>("dvd_speed_list");
    QLabel* label = h.Get<QLabel>("Lb_speed_note");
    EXPECT_FALSE(speeds->isHidden());
    EXPECT_EQ(speeds->currentIndex(), -1);
    EXPECT_EQ(speeds->placeholderText(), "fast");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), note);
  };
  ASSERT_TRUE(h.Run(SP_BURNING, shown, "BtOk"));
  EXPECT_EQ(h.settings.Burn_Speed, "fast");

  ASSERT_TRUE(h.Run(
      SP_BURNING,
      [&] {
        shown();
        // Entry 8 is "4x", as in the first test. The user's choice removes the note and replaces
        // the stored text.
        h.Get<QComboBox>("dvd_speed_list")->setCurrentIndex(8);
        EXPECT_TRUE(h.Get<QLabel>("Lb_speed_note")->isHidden());
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Burn_Speed, "4x");
}

// A computer without a drive: the list says there is none and offers nothing, and OK keeps
// the writer chosen before.
TEST(SettingsDialog, WithoutADriveTheWriterListSaysSo)
{
  Harness h;
  auto state = std::make_shared<test::FakeBurnState>();
  // All three lists describe the fake's drives, so they are emptied together before the engine is
  // built on this state.
  state->Writers.clear();
  state->WriterLetters.clear();
  state->Devices.clear();
  TBurningEngine engine(std::make_unique<test::FakeBurnBackend>(state), std::string(),
                        [](std::function<void()> f) { f(); });
  h.engine = &engine;
  h.settings.Burn_Writer = 'E';
  ASSERT_TRUE(h.Run(
      SP_BURNING,
      [&] {
        QComboBox* writers = h.Get<QComboBox>("dvd_writers_list");
        // The image destination is not switched on here, so the list is really empty; with it, one
        // entry would remain.
        EXPECT_EQ(writers->count(), 0);
        EXPECT_FALSE(writers->isEnabled());
        EXPECT_EQ(writers->currentText(), "");
        EXPECT_EQ(writers->placeholderText(), "No DVD writer found");
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Burn_Writer, 'E');
}

TEST(SettingsDialog, WithoutEngineOrTemplatesOkKeepsTheStoredWriterAndTemplate)
{
  // No engine is set and no template is offered, so both lists are disabled. An empty list must
  // not be read as a choice: OK has to leave both stored values as they are.
  Harness h;
  h.settings.Burn_Writer = 'E';
  h.settings.menu_template_name = "Ocean";
  ASSERT_TRUE(h.Run(
      SP_BURNING,
      [&] {
        EXPECT_FALSE(h.Get<QComboBox>("dvd_writers_list")->isEnabled());
        EXPECT_FALSE(h.Get<QComboBox>("cb_default_menu_template")->isEnabled());
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Burn_Writer, 'E');
  EXPECT_EQ(h.settings.menu_template_name, "Ocean");
}

TEST(SettingsDialog, WindowKeepsOneDialogForEveryOpening)
{
  App();
  MemoryKeyValueStore keys;
  TLumveroSettings settings("/nonexistent", keys);
  // Declared after the settings, so the window and the dialog it owns are destroyed before the
  // settings the dialog was opened on.
  QWidget window;
  // Two different pages show that the dialog is kept between openings but still turns to the page
  // it is asked for, not the one shown last.
  for (int page : {SP_AUDIO, SP_BURNING}) {
    QTimer::singleShot(0, &window, [&window, page] {
      auto* dlg = window.findChild<TFrm_Options*>("Frm_Options");
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(dlg->findChild<QTabWidget*>("PgCtrl_settings")->currentIndex(), page);
      dlg->reject();
    });
    // The call blocks until the timer's function, which finds the dialog as a child of the window,
    // rejects it.
    EXPECT_FALSE(ExecSettingsDialog(&window, settings, nullptr, page));
  }
  // A second dialog would be counted here, since both would be children of the same window.
  EXPECT_EQ(window.findChildren<TFrm_Options*>().size(), 1);
}

TEST(SettingsDialog, AudioLevelBoxShowsCustomLevelsWarnsWhenLoudAndSteps)
{
  Harness h;
  // A stored 120 is shown as 100 %, and the key steps start from the shown level: one Down gives
  // 99, ten more give 89. The stored 120 stays as it is until OK.
  h.settings.SetAud_boost(120);
  const QColor window_base = QApplication::palette().color(QPalette::Base);
  ASSERT_TRUE(h.Run(
      SP_AUDIO,
      [&] {
        QComboBox* box = h.Get<QComboBox>("cb_aud_compress");
        EXPECT_TRUE(box->isEditable());
        EXPECT_EQ(box->currentText(), "100 % (warning: very loud)");
        EXPECT_NE(box->palette().color(QPalette::Base), window_base);
        // A white background has a red of 255 too, so the comparison with the window's colour
        // before this is what shows that the box is tinted.
        EXPECT_EQ(box->palette().color(QPalette::Base).red(), 255);
        // The keys go to the box's line edit, which exists only while the box is editable. The
        // loop below needs it up to its last press, the one that reaches 89.
        QTest::keyClick(box->lineEdit(), Qt::Key_Down);
        EXPECT_EQ(box->currentText(), "99 % (warning: very loud)");
        for (int i = 0; i < 10; ++i)
          QTest::keyClick(box->lineEdit(), Qt::Key_Down);
        // Handles the events still queued after the last key, so the checks see the box in its
        // settled state.
        QCoreApplication::processEvents();
        // 89 is an entry of its own, in the window's colour.
        EXPECT_FALSE(box->isEditable());
        EXPECT_EQ(box->currentIndex(), 3);
        EXPECT_EQ(box->palette().color(QPalette::Base), window_base);
        // The custom entry offers the stored level for typing.
        emit box->activated(kAudBoostCustomEntry);
        EXPECT_TRUE(box->isEditable());
        EXPECT_EQ(box->currentText(), "120");
        box->setEditText("50");
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Aud_boost(), 50);
}

TEST(SettingsDialog, MinuteSecondSpinsRefuseValuesBelowTheirMinimum)
{
  Harness h;
  ASSERT_TRUE(h.Run(
      SP_CHAPTERS,
      [&] {
        QSpinBox* spin = h.Get<QSpinBox>("sp_chap_duration");
        EXPECT_EQ(spin->text(), "05:00");
        // Selecting everything first makes the typed text replace the old value, and Return makes
        // the spin take it over.
        auto type = [spin](const char* text) {
          spin->setFocus();
          spin->selectAll();
          QTest::keyClicks(spin, text);
          QTest::keyClick(spin, Qt::Key_Return);
        };
        // Ten seconds is below the minimum, so the spin stays at its earlier 05:00, which is 300
        // seconds.
        type("0:10");
        EXPECT_EQ(spin->value(), 300);
        type("1:30");
        // 1:30 is read as 60 + 30 = 90 seconds and stored as 90000 milliseconds.
        EXPECT_EQ(spin->value(), 90);
        QSpinBox* shortest = h.Get<QSpinBox>("sp_min_chap_duration");
        EXPECT_EQ(shortest->minimum(), 0);
        // The minimum duration is kept in milliseconds as well: 15 * 60 * 1000 = 900000.
        EXPECT_EQ(shortest->text(), "15:00");
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Chap_Duration_Ms(), 90000);
  EXPECT_EQ(h.settings.Chap_Minimum_Segment_Duration_Ms, 900000);
}

// A missing working folder the user names is confirmed before the dialog closes; the one the
// settings already hold (a fresh home's default) is not asked about again at every OK.
TEST(SettingsDialog, MissingWorkingFolderIsConfirmedOnceNamed)
{
  Harness h;
  // This folder is missing too, but it is already in the settings when the dialog opens, so
  // neither of the two OKs may ask about it.
  h.settings.SetGen_Workingfolder("/nonexistent/qv_dvd/");
  EXPECT_TRUE(h.Run(
      SP_GENERAL, [] {}, "BtOk"));
  EXPECT_TRUE(h.Run(
      SP_GENERAL, [] {}, "BtOk"));
  EXPECT_TRUE(h.folder_questions.isEmpty()) << h.folder_questions.join(", ").toStdString();

  h.create_folder_answer = false;
  const bool ok = h.Run(
      SP_GENERAL,
      [&] {
        h.Get<QLineEdit>("Gen_WorkingFolder")->setText("/nonexistent/other/");
        // The first OK is refused and the dialog stays open. The answer is then changed to yes,
        // and the OK that Run presses afterwards asks again and closes the dialog.
        h.Click("BtOk");
        EXPECT_TRUE(h.dlg->isVisible()); // No keeps the dialog open
        h.create_folder_answer = true;
      },
      "BtOk");
  EXPECT_TRUE(ok);
  // One question for each OK, both naming the folder without the slash the user typed at its end.
  // The hook only answers, so no folder is created.
  EXPECT_EQ(h.folder_questions, (QStringList{"/nonexistent/other", "/nonexistent/other"}));
  EXPECT_EQ(h.settings.Gen_Workingfolder(), "/nonexistent/other");
}

TEST(SettingsDialog, SoundEventEditsPlayChooseAndClearByKey)
{
  Harness h;
  // Neither file has to exist: the hooks only record what would be played and return the name to
  // choose.
  const QString sound = h.folder.filePath("ding.ogg");
  const QString other = h.folder.filePath("dong.ogg");
  h.settings.Vp_OnCompletion = sound.toStdString();
  h.settings.Vp_OnQuestion = sound.toStdString();
  h.settings.Vp_OnUpdateAvailable.clear();
  h.chosen_sound = other;
  ASSERT_TRUE(h.Run(
      SP_SOUND_EVENTS,
      [&] {
        QLineEdit* done = h.Get<QLineEdit>("Vp_OnCompletion");
        QLineEdit* question = h.Get<QLineEdit>("Vp_OnQuestion");
        QLineEdit* update = h.Get<QLineEdit>("Vp_OnUpdateAvailable");
        QPushButton* play_done = h.Get<QPushButton>("Bt_Play_OnCompletion");
        EXPECT_TRUE(play_done->isEnabled());
        // An event without a sound has nothing to play, so its button is disabled.
        EXPECT_FALSE(h.Get<QPushButton>("Bt_Play_OnUpdateAvailable")->isEnabled());

        // Playing holds every play button until the sound reports its end (from its thread).
        QTest::keyClick(done, Qt::Key_Return);
        EXPECT_EQ(h.played, std::vector<std::string>{sound.toStdString()});
        EXPECT_FALSE(play_done->isEnabled());
        // The report comes from another thread and has to reach the dialog on this one. Joining
        // first makes sure it has been sent, and processing the events then delivers it, after
        // which the button is enabled again.
        std::thread([&] { h.settings.OnSoundPlayFinished(); }).join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(play_done->isEnabled());

        QTest::keyClick(question, Qt::Key_Delete);
        EXPECT_TRUE(question->text().isEmpty());
        EXPECT_FALSE(h.Get<QPushButton>("Bt_Play_OnQuestion")->isEnabled());
        // Return plays the sound when the edit names one, as above, and opens the file choice when
        // it is empty. The chosen file enables the play button straight away.
        QTest::keyClick(update, Qt::Key_Return); // nothing to play: choose a file
        EXPECT_EQ(update->text(), other);
        EXPECT_TRUE(h.Get<QPushButton>("Bt_Play_OnUpdateAvailable")->isEnabled());

        done->setFocus();
        QTest::keyClick(done, Qt::Key_Up); // round the top to the last event
        EXPECT_TRUE(update->hasFocus());
        // Down from the last event goes round to the first, the reverse of the step before.
        QTest::keyClick(update, Qt::Key_Down);
        EXPECT_TRUE(done->hasFocus());
      },
      "BtOk"));
  EXPECT_TRUE(h.settings.Vp_OnQuestion.empty());
  EXPECT_EQ(h.settings.Vp_OnUpdateAvailable, other.toStdString());
  EXPECT_EQ(h.settings.Vp_OnCompletion, sound.toStdString());
}

TEST(SettingsDialog, TypedTargetSizeIsNormalisedOnLeavingTheBox)
{
  Harness h;
  ASSERT_TRUE(h.Run(
      SP_ENCODING,
      [&] {
        QComboBox* box = h.Get<QComboBox>("cb_target_size");
        box->setEditText("dvd-9");
        // Emitted by hand to stand for leaving the box, so the test does not depend on moving the
        // focus.
        emit box->lineEdit()->editingFinished();
        // The typed name is matched to entry 1 although it is written in small letters.
        EXPECT_EQ(box->currentIndex(), 1);
        box->setEditText("Custom (3000)");
        emit box->lineEdit()->editingFinished();
        // A size that is no entry of the list is rewritten as its number with the unit, and that
        // number is what OK stores.
        EXPECT_EQ(box->currentText(), "3000 MB");
      },
      "BtOk"));
  EXPECT_EQ(h.settings.Enc_target_size, 3000);
}

TEST(SettingsDialog, PagesKeepTheirOrderAndNames)
{
  Harness h;
  // The order is a contract: callers open the dialog by page number, and that number is the tab's
  // index. A page that is moved or inserted needs its number and this list changed together.
  const char* pages[] = {"Pg_General",  "Pg_Language",      "Pg_Chapters",   "Pg_Authoring",
                         "Pg_TvFormat", "PG_Burning",       "Pg_Subtitles",  "Pg_Audio",
                         "Pg_Encoding", "Pg_ImgProcessing", "Pg_SoundEvents"};
  EXPECT_EQ(h.dlg->objectName(), "Frm_Options");
  QTabWidget* tabs = h.Get<QTabWidget>("PgCtrl_settings");
  // Fatal, because the loop below takes a page from every index up to the count.
  ASSERT_EQ(tabs->count(), SP_PAGE_COUNT);
  for (int i = 0; i < SP_PAGE_COUNT; ++i)
    EXPECT_EQ(tabs->widget(i)->objectName(), pages[i]);
}

} // namespace
} // namespace qv
