/*
 * Decodes one PNG into a pixmap, which is null when reading fails.
 */
#include "platform/png.h"

#include <QImageReader>

namespace tallowin {

QPixmap pngPixmap(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace tallowin
