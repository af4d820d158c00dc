/*
 * Gathers depth elements from a list of objects into one array and sorts it on request. Each
 * object is first asked for its count, then writes into a scratch list of that size, from which
 * its elements are copied to the result. Null objects and those with no elements are skipped but
 * keep their place in the object numbering.
 */
#include "scene/LcXRayPass.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>

QVector<LcXRayElement> collectXRayElements(const QList<LcObject*>& objects, bool sortByDepth)
{
    // Summed in 64 bits so that many int counts cannot wrap before the limit check; a total above
    // INT32_MAX gives an empty result.
    int64_t total = 0;
    QVector<int> counts(objects.size(), 0);
    for (int i = 0; i < objects.size(); ++i)
    {
        counts[i] = objects[i] ? std::max(0, objects[i]->getDepthElementCount()) : 0;
        total += counts[i];
    }
    QVector<LcXRayElement> elements;
    if (total == 0 || total > int64_t(INT32_MAX))
        return elements;
    elements.reserve(int(total));

    QVector<LcXRayElement> own;
    for (int i = 0; i < objects.size(); ++i)
    {
        if (counts[i] == 0)
            continue;
        // Refilling also resets the entries, so nothing written by the previous object remains.
        own.fill(LcXRayElement(), counts[i]);
        int counter = 0;
        objects[i]->collectDepthElements(own, i, counter);
        // For a count of 5, a counter of 7 gives 5 elements, 3 gives 3 and a negative one gives
        // none.
        const int written = std::clamp(counter, 0, counts[i]);
        for (int k = 0; k < written; ++k)
        {
            LcXRayElement element = own[k];
            element.objectIndex = i;  // the pass draws through this index
            elements.append(element);
        }
    }

    if (sortByDepth)
        tbb::parallel_sort(elements.begin(), elements.end(),
                           [](const LcXRayElement& a, const LcXRayElement& b) {
                               if (a.depth != b.depth)
                                   return a.depth < b.depth;
                               if (a.objectIndex != b.objectIndex)
                                   return a.objectIndex < b.objectIndex;
                               return a.elementIndex < b.elementIndex;
                           });
    return elements;
}
