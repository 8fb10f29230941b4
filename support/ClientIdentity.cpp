/*
 * Defines the one global identity record, whose texts start empty.
 */
#include "support/ClientIdentity.h"

ClientIdentity g_uIdentity;
