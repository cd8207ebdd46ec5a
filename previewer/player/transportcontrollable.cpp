/*
 * Only parents the object; every slot is pure virtual.
 */
#include "transportcontrollable.h"

TransportControllable::TransportControllable(QObject *parent)
    : QObject(parent)
{
}
