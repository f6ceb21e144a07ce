// The remote picture of a session: its placeholder while there is no transport handle, otherwise a
// plugin surface for that handle. A new handle gets a new surface; the old one is released.
import QtQuick
import KoraventMedia

Item {
    id: root

    // The transport handle's address; undefined or 0 for none.
    property var handleAddress
    property Component placeholder

    signal surfaceCreated(real textureId)
    signal videoSize(size size)

    readonly property bool hasHandle: handleNumber(handleAddress) !== 0

    function handleNumber(address) {
        return address === undefined || address === null ? 0 : Number(address);
    }

    Loader {
        anchors.fill: parent
        active: !root.hasHandle
        sourceComponent: root.placeholder
    }

    Loader {
        id: surfaceLoader
        anchors.fill: parent
        active: false
        sourceComponent: TextureRemoteSurface {
            handleAddress: surfaceLoader.shownHandle
            placeholder: root.placeholder
            onSurfaceCreated: textureId => root.surfaceCreated(textureId)
            onVideoSize: size => root.videoSize(size)
        }
        // The handle the current surface was created for.
        property real shownHandle: 0
    }

    function showSurface() {
        // Read here, not through hasHandle, whose binding may not have run yet.
        const wanted = handleNumber(root.handleAddress);
        if (surfaceLoader.active && surfaceLoader.shownHandle === wanted) {
            return;
        }
        surfaceLoader.active = false;
        surfaceLoader.shownHandle = wanted;
        surfaceLoader.active = wanted !== 0;
    }

    onHandleAddressChanged: showSurface()
    Component.onCompleted: showSurface()
}
