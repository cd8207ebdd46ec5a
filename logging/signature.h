#pragma once

#include <QByteArray>
#include <QString>

// Reduces a compiler's function signature text to the qualified function
// name: "void __cdecl Worker::run(void)" and "void Worker::run()" both give
// "Worker::run". Return types, calling-convention words, parameter lists,
// qualifiers, template argument lists and g++'s "[with T = ...]" part go;
// a lambda is named after its enclosing function followed by "::lambda".
// A null or empty text gives an empty text.
QByteArray reduceSignature(const char *signature);

// reduceSignature() read as Latin-1 text.
QString signatureName(const char *signature);
