#ifndef FEATURETYPE_H
#define FEATURETYPE_H

#include <QMetaType>

// The optional behaviours of the simulated ECU; carried by the feature hub's eventInfo and
// featureTypeChanged signals.
enum FeatureType : int {
    UnknownFeatureType = -1,
    FTypeLoanLock = 0,
    FTypeTiredDriver = 1,
    FTypeEcuOta = 2,
    FTypeCondTrigs = 3,
    FTypeEolTrigs = 4,
};

Q_DECLARE_METATYPE(FeatureType)

#endif // FEATURETYPE_H
