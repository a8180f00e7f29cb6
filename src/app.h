#pragma once

class QQmlEngine;

// Prepares the toolkit: names that decide the settings folder, the software renderer, the
// light Material style. Call before creating the application object.
void prepareToolkit();
// Registers what the QML pages need from C++ (the silhouette pictures, Qt's own texts in Chinese).
void prepareEngine(QQmlEngine &engine);
// The whole program: start-up sequence, then the event loop. Returns the exit code.
int runZanbo(int argc, char *argv[]);
