// MinimizedRemote — placeholder; the remote screen view work replaces it.
import QtQuick

Item {
    objectName: "minimizedRemote"
}
