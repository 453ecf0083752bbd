#include "app/fonts.h"

#include <QFont>
#include <QStringList>

namespace app {

QFont DesignFont(const char* family, int pixels, bool bold, bool italic) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

void InstallFontSubstitutes() {
  // Liberation Sans is metrically compatible with Arial; Tahoma and MS Sans Serif are close
  // enough in width that the design sizes hold with it, where DejaVu Sans would not.
  for (const char* name : {"Arial", "Tahoma", "MS Sans Serif"})
    QFont::insertSubstitutions(name, QStringList{"Liberation Sans", "Arimo", "DejaVu Sans"});
}

}  // namespace app
