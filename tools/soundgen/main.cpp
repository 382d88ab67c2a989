// Renders every built-in sound with the app's tone synthesiser into the given folder, so the
// shipped WAV files are exactly what their recipes say.
#include "alarm/builtin_sounds.h"
#include "alarm/tone_synth.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (app.arguments().size() != 2) {
        err << "usage: tallowin-soundgen <folder>\n";
        return 2;
    }
    const QDir folder(app.arguments().at(1));
    for (const tallowin::BuiltinSound &sound : tallowin::builtinSounds()) {
        QFile file(folder.filePath(sound.name + u".wav"_s));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(tallowin::renderToneWav(sound.tones)) < 0) {
            err << "cannot write " << file.fileName() << ": " << file.errorString() << "\n";
            return 1;
        }
        err << "wrote " << file.fileName() << "\n";
    }
    return 0;
}
