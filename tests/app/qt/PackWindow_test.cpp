// "Pack &Replies" in the main window: the reply packet in the download folder and
// the status bar, and the message boxes when nothing is built.
#include <QLabel>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TWindow;
using test::WriteFile;
using Lines = std::vector<std::string>;

void Reply(const fs::path& packet, const std::string& text) {
  QwkBlock answered{};
  PutFieldText("ANN", answered, QwkHeader::From);
  ReplyFields fields;
  fields.ConferenceNumber = "0";
  fields.UserHandle = "Quick Writer";
  fields.Now = {2024, 3, 5, 7, 8, 9};
  AppendReply(packet, "OWL", BuildReply(answered, fields, text));
}

// An environment variable set for the object's lifetime.
class TEnvironment {
 public:
  TEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvironment() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Packing : TWindow {
  // The settings file with another download folder, loaded as the window does.
  void SetDownloadPath(const std::string& path) {
    WriteFile(Dir / "selvo.ini", "[Paths]\nWorkPath=" + Work().string() + "\nDownloadPath=" + path +
                                     "\n[Reading]\nClearWork=0\n[Modem]\nParity=N\n");
    Main->FormActivate();
  }
  // Packs from the menu; the message box it shows, if any.
  std::optional<TScriptedDialogs::TCall> Pack() {
    const size_t before = Dialogs.Calls.size();
    Main->mnuPackReplies->trigger();
    if (Dialogs.Calls.size() == before) return std::nullopt;
    EXPECT_EQ(Dialogs.Calls.size(), before + 1);
    return Dialogs.Calls.back();
  }
};

TEST(PackWindow, PacksTheOpenPacketsReplies) {
  Packing w;
  ASSERT_TRUE(w.WaitForGreeting());
  EXPECT_EQ(w.Main->mnuPackReplies->text(), "Pack &Replies");

  auto box = w.Pack();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text, "Open a QWK packet first: its replies are packed.");
  EXPECT_EQ(box->Caption, "Pack Replies");
  EXPECT_EQ(box->Icon, QMessageBox::Information);

  w.Open(w.Zip(test::ThreeConferences(), "owl.qwk"));
  ASSERT_TRUE(w.WaitFor([&] { return w.RowWith("Conferences have messages.") > 0; }));
  box = w.Pack();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text, "There are no replies to pack.");
  EXPECT_EQ(box->Caption, "Pack Replies");
  EXPECT_EQ(box->Icon, QMessageBox::Information);
  EXPECT_EQ(w.DownloadFiles(), Lines{"owl.QWK"});

  const fs::path msg = w.Work() / "owl" / "OWL.MSG";
  Reply(w.Work() / "owl", "First reply");
  Reply(w.Work() / "owl", "Second reply");
  EXPECT_FALSE(w.Pack()) << "no message box";
  EXPECT_EQ(w.DownloadFiles(), (Lines{"OWL.REP", "owl.QWK"}));
  EXPECT_TRUE(test::OnlyMember(w.Downloads() / "OWL.REP", "OWL.MSG") == ReadFile(msg));
  EXPECT_EQ(w.Main->StatusText(0), "Packed OWL.REP");
  EXPECT_EQ(w.Main->StatusPanels[0]->toolTip().toStdString(),
            "2 replies packed into " + (w.Downloads() / "OWL.REP").string());
  EXPECT_TRUE(fs::exists(msg)) << "the reply file stays until it is sent";

  // Failures: an error box with the reason, and nothing built.
  w.SetDownloadPath((w.Dir / "missing").string());
  box = w.Pack();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text.toStdString(), "The download folder " + (w.Dir / "missing").string() + "/ does not exist.");
  EXPECT_EQ(box->Caption, "Error");
  EXPECT_EQ(box->Icon, QMessageBox::Critical);
  EXPECT_FALSE(fs::exists(w.Dir / "missing"));

  w.SetDownloadPath(w.Downloads().string());
  fs::remove(w.Downloads() / "OWL.REP");
  fs::create_directory(w.Downloads() / "OWL.REP");
  box = w.Pack();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->Text.startsWith(QString::fromStdString("Cannot build " + (w.Downloads() / "OWL.REP").string())))
      << box->Text.toStdString();
  EXPECT_EQ(box->Icon, QMessageBox::Critical);
  EXPECT_EQ(w.DownloadFiles(), (Lines{"OWL.REP", "owl.QWK"}));
  EXPECT_TRUE(fs::is_directory(w.Downloads() / "OWL.REP"));

  // An empty setting (it loads as "/") means the user's download folder, never
  // the root folder.
  {
    TEnvironment home("HOME", (w.Dir / "home").string()), xdg("XDG_CONFIG_HOME", (w.Dir / "home").string());
    fs::create_directories(w.Dir / "home");
    w.SetDownloadPath("");
    EXPECT_EQ(w.Main->Configuration->DownloadPath, "/");
    EXPECT_FALSE(w.Pack());
  }
  EXPECT_TRUE(test::OnlyMember(w.Dir / "home" / "Downloads" / "OWL.REP", "OWL.MSG") == ReadFile(msg));
  EXPECT_FALSE(fs::exists("/OWL.REP"));
}

}  // namespace
}  // namespace tovrik
