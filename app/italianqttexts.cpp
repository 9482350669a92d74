/*
 * Supplies Italian for the texts of Qt's own widgets through a QTranslator override that looks
 * them up in a fixed table. Each entry is keyed by the Qt translation context and the English
 * source text joined with a bar, so the same English under different contexts, such as Delete in
 * the file dialog and in the line edit, stays separate. The table is built once, on the first
 * lookup. An unknown text returns an empty string, which Qt takes as untranslated, so the English
 * source is shown.
 */
#include "italianqttexts.h"

#include <QHash>

namespace {

// Both strings are read as UTF-8 because the Italian side holds accented letters such as the one
// in Sì.
struct Text {
    const char *context;
    const char *english;
    const char *italian;
};

// clang-format off
const Text Texts[] = {
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Cancel", "Annulla"},
    {"QPlatformTheme", "&Yes", "&Sì"},
    {"QPlatformTheme", "&No", "&No"},
    {"QPlatformTheme", "Open", "Apri"},
    {"QPlatformTheme", "Save", "Salva"},
    {"QPlatformTheme", "Close", "Chiudi"},
    {"QFileDialog", "Back", "Indietro"},
    {"QFileDialog", "Forward", "Avanti"},
    {"QFileDialog", "Parent Directory", "Cartella superiore"},
    {"QFileDialog", "Create New Folder", "Crea una nuova cartella"},
    {"QFileDialog", "List View", "Vista a elenco"},
    {"QFileDialog", "Detail View", "Vista dettagliata"},
    {"QFileDialog", "Sidebar", "Barra laterale"},
    {"QFileDialog", "Files of type:", "Tipo file:"},
    {"QFileDialog", "File name:", "Nome file:"},
    {"QFileDialog", "Look in:", "Cerca in:"},
    {"QFileDialog", "Directory:", "Cartella:"},
    {"QFileDialog", "Recent Places", "Posizioni recenti"},
    {"QFileDialog", "&Rename", "&Rinomina"},
    {"QFileDialog", "&Delete", "&Elimina"},
    {"QFileDialog", "Show &hidden files", "Mostra i file &nascosti"},
    {"QFileDialog", "&New Folder", "&Nuova cartella"},
    {"QFileDialog", "New Folder", "Nuova cartella"},
    {"QFileDialog", "&Open", "&Apri"},
    {"QFileDialog", "&Save", "&Salva"},
    {"QFileDialog", "&Choose", "&Scegli"},
    {"QFileDialog", "All Files (*)", "Tutti i file (*)"},
    {"QFileDialog", "Delete", "Elimina"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Eliminare '%1'?"},
    {"QFileDialog", "Could not delete directory.", "Impossibile eliminare la cartella."},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nFile non trovato.\nControllare il nome del file."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nCartella non trovata.\nControllare il nome della cartella."},
    {"QFileSystemModel", "Name", "Nome"},
    {"QFileSystemModel", "Size", "Dimensione"},
    {"QFileSystemModel", "Type", "Tipo"},
    {"QFileSystemModel", "Kind", "Tipo"},
    {"QFileSystemModel", "Date Modified", "Data modifica"},
    {"QFileSystemModel", "My Computer", "Risorse del computer"},
    {"QFileSystemModel", "Computer", "Computer"},
    {"QFileSystemModel", "Folder", "Cartella"},
    {"QFileSystemModel", "File", "File"},
    {"QFileSystemModel", "%1 File", "File %1"},
    {"QFileSystemModel", "Alias", "Alias"},
    {"QFileSystemModel", "Shortcut", "Collegamento"},
    {"QFileSystemModel", "Drive", "Unità"},
    {"QFileSystemModel", "Unknown", "Sconosciuto"},
    {"QAbstractFileIconProvider", "Folder", "Cartella"},
    {"QAbstractFileIconProvider", "File", "File"},
    {"QAbstractFileIconProvider", "%1 File", "File %1"},
    {"QAbstractFileIconProvider", "Drive", "Unità"},
    {"QAbstractFileIconProvider", "Unknown", "Sconosciuto"},
    {"QWidgetTextControl", "&Undo", "&Annulla"},
    {"QWidgetTextControl", "&Redo", "&Ripeti"},
    {"QWidgetTextControl", "Cu&t", "&Taglia"},
    {"QWidgetTextControl", "&Copy", "&Copia"},
    {"QWidgetTextControl", "&Paste", "&Incolla"},
    {"QWidgetTextControl", "Delete", "Elimina"},
    {"QWidgetTextControl", "Select All", "Seleziona tutto"},
    {"QLineEdit", "&Undo", "&Annulla"},
    {"QLineEdit", "&Redo", "&Ripeti"},
    {"QLineEdit", "Cu&t", "&Taglia"},
    {"QLineEdit", "&Copy", "&Copia"},
    {"QLineEdit", "&Paste", "&Incolla"},
    {"QLineEdit", "Delete", "Elimina"},
    {"QLineEdit", "Select All", "Seleziona tutto"},
};
// clang-format on

const QHash<QString, QString> &table()
{
    // A function-local static is built on the first call, and C++ initialises it only once even if
    // several threads call at the same time.
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> result;
        for (const Text &text : Texts)
            result.insert(QLatin1String(text.context) + QLatin1Char('|') +
                              QString::fromUtf8(text.english),
                          QString::fromUtf8(text.italian));
        return result;
    }();
    return texts;
}

} // namespace

QString ItalianQtTexts::translate(const char *context, const char *sourceText,
                                  const char * /*disambiguation*/, int /*n*/) const
{
    // A null context or source text has no key, so it gets the empty answer that means
    // untranslated.
    if (!context || !sourceText)
        return {};
    // Disambiguation and count are ignored, so every plural form and every variant of a text gets
    // the same Italian.
    return table().value(QLatin1String(context) + QLatin1Char('|') + QString::fromUtf8(sourceText));
}
