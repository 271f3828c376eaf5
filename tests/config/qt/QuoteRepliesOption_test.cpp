// The configuration dialog's quoting choice: shown from the settings, saved and
// read back; off by default.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "config/qt/uConfig.h"
#include "platform/qt/Dialogs.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

// The option makes two round trips through the same form and file, on and then off, to show that
// the form is refilled each time it is shown.
TEST(ConfigDialog, QuoteRepliesOption) {
  test::TempDir dir;
  TScriptedDialogs dialogs;
  TConfiguration config;
  config.SetDefaults(dir.path().string());
  config.OnMessage = [](const std::string& m) { ShowMessage(QString::fromStdString(m)); };
  // The return type is spelled out because the lambda would otherwise return a copy, and Save
  // would not reach config.
  TfrmConfig form{nullptr, [&config]() -> TConfiguration& { return config; }, "/program/"};
  EXPECT_FALSE(config.QuoteReplies);
  EXPECT_EQ(form.chkQuote->text(), "Quote the Message Answered");
  EXPECT_EQ(form.chkQuote->parentWidget(), form.chkMsgAttr->parentWidget()) << "on the Options page";

  // Queued first, since ShowModal runs the handler while the form is open and returns after Save
  // has closed it.
  dialogs.ModalHandlers.push_back([&](QDialog&) {
    EXPECT_FALSE(form.chkQuote->isChecked());
    form.chkQuote->setChecked(true);
    form.btnSave->click();
  });
  EXPECT_EQ(Dialogs().ShowModal(form), mrOk);
  EXPECT_NE(test::ReadFile(dir / "selvo.ini").find("QuoteReplies=1"), std::string::npos);
  // A separate object, so the value must have come from the file.
  TConfiguration loaded;
  ASSERT_TRUE(loaded.LoadConfiguration(config.ConfigFolder));
  EXPECT_TRUE(loaded.QuoteReplies);

  // Turned off again, it stays written as off.
  dialogs.ModalHandlers.push_back([&](QDialog&) {
    EXPECT_TRUE(form.chkQuote->isChecked());
    form.chkQuote->setChecked(false);
    form.btnSave->click();
  });
  EXPECT_EQ(Dialogs().ShowModal(form), mrOk);
  ASSERT_TRUE(loaded.LoadConfiguration(config.ConfigFolder));
  EXPECT_FALSE(loaded.QuoteReplies);
  // A file of plain defaults has no such key, but once written it is set to 0, not removed.
  EXPECT_NE(test::ReadFile(dir / "selvo.ini").find("QuoteReplies=0"), std::string::npos);
}

}  // namespace
}  // namespace tovrik
