// Mail-run passwords in the desktop's secret store (Secret Service or KWallet),
// through QtKeychain: one entry per BBS and user, never a copy anywhere else
// (QtKeychain's fallback to a plain settings file is off: without a secret
// store, nothing is kept and the caller asks each time).
//
// The jobs run in the background and report on the calling thread's event loop,
// so the window stays responsive while the desktop unlocks its store.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tovrik {

class TPasswordStore : public QObject {
  Q_OBJECT

 public:
  // The secret store's service name, under which the entries are listed.
  static constexpr const char* kService = "Tovrik mail run";

  explicit TPasswordStore(QObject* parent = nullptr);

  // The entry's key: user + "@" + QWK ID.
  static QString Key(const QString& qwkId, const QString& user);

  // The stored password, or none (with error empty when there is no entry, else
  // the store's reason).
  using TReadDone = std::function<void(std::optional<QString> password, QString error)>;
  void Read(const QString& qwkId, const QString& user, TReadDone done);
  // error is empty when the password was stored ("remember") or removed.
  using TDone = std::function<void(QString error)>;
  void Write(const QString& qwkId, const QString& user, const QString& password, TDone done);
  void Remove(const QString& qwkId, const QString& user, TDone done);
};

}  // namespace tovrik
