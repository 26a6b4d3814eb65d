#pragma once
// A shared library the program opens itself, the first time it needs it,
// instead of having it linked: its functions are taken by name into
// pointers typed from the library's own declarations.

#include <QByteArray>
#include <QString>


#include <dlfcn.h>

#include <utility>

namespace morvane::platform {

class SharedLibrary {
public:
    // Opens `name` (a file name with its major version, as the dynamic
    // linker would look it up), keeping it open for the program's life.
    explicit SharedLibrary(QByteArray name) : m_name(std::move(name))
    {
        m_handle = dlopen(m_name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            m_error = QString::fromLocal8Bit(dlerror());
    }

    const QByteArray& name() const { return m_name; }
    bool opened() const { return m_handle != nullptr; }

    // Sets `fn` to the library's function `symbol`; false when it has none.
    // The first one missing becomes the error.
    template <class Fn>
    bool find(Fn& fn, const char* symbol)
    {
        if (!m_handle)
            return false;
        fn = reinterpret_cast<Fn>(dlsym(m_handle, symbol));
        if (!fn && m_error.isEmpty())
            m_error = QString::fromLatin1(m_name + ": no " + symbol);
        return fn != nullptr;
    }

    // Why it did not open or lacks a function; empty while all is well.
    const QString& error() const { return m_error; }

private:
    QByteArray m_name;
    void* m_handle = nullptr;
    QString m_error;
};

}  // namespace morvane::platform
