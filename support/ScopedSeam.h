// Test seams: how a test puts something of its own in the place of one of the program's
// dependencies (its sound device, its clock, its error box...), and how it gets the original back.
//
// The convention, for every seam of the program:
// - A seam is a function named Set<What>ForTesting, declared beside what it replaces: a free
//   function of that layer's namespace, or a member of the object whose behaviour it changes.
// - It takes the replacement by value and returns the value it replaced. An empty function, a
//   null pointer or false stands for the program's own behaviour, which is what a fresh process
//   starts with.
// - The program never calls one; its comment says on which thread, and when, it may be called.
// - Tests and benchmarks do not call it bare: they hold a seam::Scoped for as long as the
//   replacement must stay, and the previous value comes back when that goes out of scope,
//   whichever way the test ends. So no seam outlives the test that set it; the main window's
//   fixture (support/MainWindow.h) puts the unit-level variables of the program back itself.
#pragma once

#include <functional>
#include <utility>

namespace seam {

class Scoped {
public:
    // Sets `value` through `set` (a seam, or anything callable like one) until destruction.
    template <class Set, class Value>
    Scoped(Set set, Value value)
        : restore_(
              [set, previous = set(std::move(value))]() mutable { set(std::move(previous)); }) {}

    // Sets `value` through the seam `set`, a member function of `object`.
    template <class Object, class Set, class Value>
    Scoped(Object& object, Set set, Value value)
        : Scoped([&object, set](auto v) { return (object.*set)(std::move(v)); }, std::move(value)) {
    }

    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    ~Scoped() { restore_(); }

private:
    std::function<void()> restore_;
};

} // namespace seam
