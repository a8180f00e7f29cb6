#pragma once

#include <QQmlEngine>

#include <functional>

// The one object of a class that the program's root (AppRoot, app.h) owns, for the code and the
// QML that cannot be handed it. The root makes it and deletes it; tests make a fresh root instead
// of resetting state. An object may be made only when first asked for (the settings store, whose
// file is read only once the single-instance guard has let this copy run).
template <typename T>
class ProcessWide
{
public:
    static T *instance()
    {
        if (!s_current && s_make)
            s_make();
        return static_cast<T *>(s_current);
    }
    // QML's singleton factory: the root's object, which stays C++'s to delete.
    static T *create(QQmlEngine *, QJSEngine *)
    {
        T *object = instance();
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    }
    // The root: `object` is the one from now on (null: none), or how to make it when it is
    // first asked for.
    static void install(T *object) { s_current = object; }
    static void makeOnFirstUse(std::function<void()> make) { s_make = std::move(make); }

protected:
    ProcessWide() = default;
    ~ProcessWide()
    {
        if (s_current == this)
            s_current = nullptr;
    }
    ProcessWide(const ProcessWide &) = delete;
    ProcessWide &operator=(const ProcessWide &) = delete;

private:
    static inline ProcessWide *s_current = nullptr;
    static inline std::function<void()> s_make;
};
