#pragma once

// The alert that tells the user where an annotated screen went once it is saved. Presenter and
// viewer show the same translated text, each in its own part of the alert: the presenter's is
// its header, the viewer's its body under an empty header.
class AnnotationSavedAlert {
public:
    enum class Place { HEADER, CONTENT };

    // Shown through the GUI layer; nothing without one.
    static void Show(Place ePlace);
};
