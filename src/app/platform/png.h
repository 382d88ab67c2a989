#pragma once

#include <QPixmap>
#include <QString>

namespace tallowin {

// Our own PNG assets, read as PNG. Left to guess, Qt loads every image format plug-in it has to
// ask each one (a few hundred KB that an idle program never needs).
QPixmap pngPixmap(const QString &path);

} // namespace tallowin
