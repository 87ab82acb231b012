#include "app/desktop/LocalFile.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace velnoria::desktop {

std::optional<std::string> LocalFileOfUrl(const std::string& url) {
    // A path is bytes, and a name need not be UTF-8: every byte beyond ASCII
    // is escaped first, so that the URL is read as ASCII and its path comes
    // back byte for byte (a UTF-8 letter as much as a Shift-JIS one).
    constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray ascii;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ascii += c;
        } else {
            ascii += '%';
            ascii += kHex[byte >> 4];
            ascii += kHex[byte & 0xF];
        }
    }
    const QUrl u(QString::fromLatin1(ascii), QUrl::StrictMode);
    if (!u.isValid() || !u.isLocalFile()) return std::nullopt;
    if (!u.host().isEmpty() && u.host() != QStringLiteral("localhost")) return std::nullopt;
    const QByteArray path = QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace velnoria::desktop
