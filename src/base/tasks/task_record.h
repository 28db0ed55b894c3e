#pragma once

#include <QVariantList>

// A device operation as the worker runs it: it unpacks its values from the
// record's list, in the order the window put them there.
using Task = void (*)(const QVariantList &args);

// One unit of work for the worker. The values are copies taken from the window
// when the record is made, so editing a field later cannot change a queued task.
// A secret among them (the key) is marked by its type, a SecretText made with
// secret_value (secrets/secret_text.h); the worker wipes those once the task
// has run.
struct TaskRecord
{
    Task task = nullptr;
    QVariantList args;
};
