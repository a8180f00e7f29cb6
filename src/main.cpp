// main: the program's entry point, which hands over to runZanbo() (app.h).
#include "app.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZanboPlugin)

int main(int argc, char *argv[])
{
    return runZanbo(argc, argv);
}
