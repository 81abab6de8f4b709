// Why a picture's source cannot be read, as the PNG and SVG readers find it; picturesource::read
// turns it into the message the user sees.
#pragma once

#include "files/base64stream.h"

#include <QString>

struct PictureRefusal
{
    enum Kind {
        NotOurs, // no document at all
        Damaged, // the document is there but damaged; detail says where
        PictureDamaged, // the picture around it is; detail says where
        TooLarge, // the document is larger than picturesource::MaxDocumentBytes
        LeadTooLong, // an SVG's document does not begin within svgsource::MaxLead
    } kind;
    QString detail;
};

// The fault of a document's text, found at where.
[[noreturn]] inline void refuseDocument(Base64Stream::Fault fault, const QString &where)
{
    if (fault == Base64Stream::TooLarge)
        throw PictureRefusal{PictureRefusal::TooLarge, {}};
    throw PictureRefusal{PictureRefusal::Damaged, where};
}
