#pragma once

// The shape of the unit tree the gathering benchmarks build: under the root
// (objid 1) a tenth of the third level on the second, about one unit in
// eleven on the third level, and the rest as leaves spread over the third
// level (about ten each), so the number of summary units grows with the tree.

#include <QList>

#include <algorithm>

namespace benchtree {

// Calls add(parentId), which inserts one unit and returns its objid, until
// `units` units exist; `next` is the objid the next add() will give.
template <class Add>
void addUnitsBelowRoot(int units, const int &next, Add add)
{
    const int level3 = std::max(1, units / 11);
    const int level2 = std::max(1, level3 / 10);
    QList<int> second;
    for (int i = 0; i < level2; ++i)
        second.append(add(1));
    QList<int> third;
    for (int i = 0; i < level3; ++i)
        third.append(add(second.at(i % second.size())));
    for (int i = 0; next <= units; ++i)
        add(third.at(i % third.size()));
}

} // namespace benchtree
